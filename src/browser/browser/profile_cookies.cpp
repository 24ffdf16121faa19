#include "browser/profile_cookies.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <stdlib.h>

#include <set>

#include "core/log.h"

namespace browser {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// A folder of this call's own under the temporary folder, made owner-only by mkdtemp (another
// local user can neither read the copy nor plant a file under its name), removed with the object.
class PrivateFolder {
 public:
  PrivateFolder() {
    std::error_code error;
    std::string pattern = (fs::temp_directory_path(error) / "marrowlight-cookies-XXXXXX").string();
    if (error) return;
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~PrivateFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;

  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace

std::vector<std::string> cookie_sites(const fs::path& database) {
  PrivateFolder folder;
  if (folder.path().empty()) return {};
  const fs::path copy = folder.path() / "Cookies";
  std::error_code error;
  if (!fs::copy_file(database, copy, error)) return {};
  std::vector<std::string> sites;
  std::set<std::string> seen;
  try {
    SQLite::Database db(copy.string(), SQLite::OPEN_READONLY);
    SQLite::Statement query(db, std::string(kHostsQuery));
    while (query.executeStep()) {
      const auto column = query.getColumn(0);
      if (!column.isText()) continue;
      std::string host = column.getString();
      host.erase(0, host.find_first_not_of('.'));
      // A site stored under its host and its dotted domain is listed once, where it was used
      // most recently.
      if (seen.insert(host).second) sites.push_back(std::move(host));
    }
  } catch (const SQLite::Exception&) {
    // What was read before the error stands.
  }
  return sites;
}

core::Result<void> delete_site_cookies(const fs::path& database, std::string_view domain) {
  try {
    SQLite::Database db(database.string(), SQLite::OPEN_READWRITE);
    SQLite::Statement remove(db, std::string(kDeleteHostQuery));
    remove.bind(1, std::string(domain));
    remove.bind(2, "." + std::string(domain));
    remove.exec();
  } catch (const SQLite::Exception& error) {
    return core::fail(error.what());
  }
  return {};
}

namespace {

using Failure = std::unexpected<std::string>;

// A session on a tab of the browser's own (default) profile: Network.deleteCookies exists only on
// tabs. An open tab is used when there is one; otherwise a minimised background tab is opened
// for the length of the call (`opened` names it, for closing).
asio::awaitable<std::expected<std::string, std::string>> tab_session(
    std::shared_ptr<devtools::Connection> browser, std::string& opened) {
  auto listing = browser->call("Target.getTargets");
  auto targets = co_await std::move(listing);
  if (!targets) co_return Failure(targets.error().display());
  std::string target_id;
  for (const auto& info : targets->value("targetInfos", core::Json::array())) {
    if (info.value("type", "") == "page") {
      target_id = info.value("targetId", "");
      break;
    }
  }
  if (target_id.empty()) {
    core::Json params = {{"background", true},
                         {"newWindow", true},
                         {"url", "about:blank"},
                         {"windowState", "minimized"}};
    auto creating = browser->call("Target.createTarget", std::move(params));
    auto created = co_await std::move(creating);
    if (!created) co_return Failure(created.error().display());
    target_id = created->value("targetId", "");
    opened = target_id;
  }
  core::Json attach = {{"flatten", true}, {"targetId", target_id}};
  auto attaching = browser->call("Target.attachToTarget", std::move(attach));
  auto attached = co_await std::move(attaching);
  if (!attached) co_return Failure(attached.error().display());
  co_return attached->value("sessionId", "");
}

asio::awaitable<std::expected<std::size_t, std::string>> delete_listed(
    std::shared_ptr<devtools::Connection> browser, const std::string& session,
    std::vector<core::Json> cookies) {
  std::size_t deleted = 0;
  for (auto& params : cookies) {
    auto deleting = browser->call("Network.deleteCookies", std::move(params), session);
    auto done = co_await std::move(deleting);
    if (!done) co_return Failure(done.error().display());
    ++deleted;
  }
  co_return deleted;
}

}  // namespace

asio::awaitable<std::expected<std::size_t, std::string>> delete_site_cookies_in(
    std::shared_ptr<devtools::Connection> browser, std::string domain) {
  auto listing = browser->call("Storage.getCookies");
  auto cookies = co_await std::move(listing);
  if (!cookies) co_return Failure(cookies.error().display());
  const std::string dotted = "." + domain;
  // Each cookie by name, domain and path: Storage.clearCookies would sign the user out of every
  // site.
  std::vector<core::Json> wanted;
  for (const auto& cookie : cookies->value("cookies", core::Json::array())) {
    const std::string cookie_domain = cookie.value("domain", "");
    if (cookie_domain != domain && cookie_domain != dotted) continue;
    wanted.push_back({{"domain", cookie_domain},
                      {"name", cookie.value("name", "")},
                      {"path", cookie.value("path", "/")}});
  }
  if (wanted.empty()) co_return std::size_t{0};
  std::string opened;
  auto finding = tab_session(browser, opened);
  auto session = co_await std::move(finding);
  std::expected<std::size_t, std::string> outcome = Failure(session ? "" : session.error());
  if (session) {
    auto removing = delete_listed(browser, *session, std::move(wanted));
    outcome = co_await std::move(removing);
  }
  if (session && !session->empty()) {
    core::Json detach = {{"sessionId", *session}};
    auto detaching = browser->call("Target.detachFromTarget", std::move(detach));
    (void)co_await std::move(detaching);
  }
  if (!opened.empty()) {
    core::Json close = {{"targetId", opened}};
    auto closing = browser->call("Target.closeTarget", std::move(close));
    (void)co_await std::move(closing);
  }
  co_return outcome;
}

}  // namespace browser
