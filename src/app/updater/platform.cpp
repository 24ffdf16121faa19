/*
 * Finds a newer version in a feed, puts it in place of the installed program and starts it, with a
 * way back to the old version. PlatformUpdater::make() checks the settings, check() yields an
 * Update, and download_and_install() takes that through download, signature check, unpacking and
 * swap, noting in kept_ what it replaced. restart() belongs after it on the same object, because
 * kept_ decides whether a forked watcher waits for the new program. That program answers from its
 * own side: keep_started_pipe_private() first, confirm_started() once it is up.
 */
#include "updater/platform.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include <fmt/core.h>

#include "core/process.h"
#include "data_dirs/paths.h"
#include "data_dirs/program_files.h"
#include "rt/blocking.h"
#include "rt/runtime.h"
#include "updater/feed.h"

namespace updater {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// Beside what is replaced (the install folder, or the program in bin/), so that every rename
// stays on one file system.
fs::path beside(const InstallPlace& place, std::string_view suffix) {
  if (place.layout() == InstallLayout::prefix)
    return place.folder / ("." + place.program + std::string(suffix));
  // An own folder is swapped as a whole, so its working names go into its parent: /opt/app with
  // the suffix .new gives /opt/.app.new.
  return place.folder.parent_path() /
         ("." + place.folder.filename().string() + std::string(suffix));
}
fs::path download_path(const InstallPlace& place) {
  return beside(place, ".download");
}
fs::path staging_path(const InstallPlace& place) {
  return beside(place, ".new");
}
fs::path previous_path(const fs::path& current) {
  return current.parent_path() / ("." + current.filename().string() + ".previous");
}

// Where a package may carry the program's icon, relative to its top level and to the prefix.
fs::path icon_in_prefix() {
  return fs::path("share/icons/hicolor/64x64/apps") /
         (std::string(data_dirs::kAppIdentifier) + ".png");
}

std::optional<std::string> owned_and_writable(const fs::path& path, const fs::path& folder) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return fmt::format("{} cannot be read: {}", path.string(), std::strerror(errno));
  }
  if (info.st_uid != ::geteuid()) return fmt::format("{} belongs to another user", path.string());
  if (::access(folder.c_str(), W_OK) != 0)
    return fmt::format("{} is not writable by this user", folder.string());
  return std::nullopt;
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

// symlink_status() looks at the entry itself, so a link to a regular file counts as a link and is
// refused. The status goes back to the caller, who reads the permissions from it.
bool is_plain_file(const fs::path& path, fs::file_status& status) {
  std::error_code ec;
  status = fs::symlink_status(path, ec);
  return !ec && status.type() == fs::file_type::regular;
}

// What the unpacked folder must hold before it may replace the install: the program as a
// regular executable file and, beside it, the library it loads, a regular file too (neither a
// link that could point anywhere).
std::optional<std::string> check_unpacked(const fs::path& staging, const std::string& program) {
  fs::file_status status;
  if (!is_plain_file(staging / program, status)) {
    return fmt::format("package holds no program `{}`", program);
  }
  if ((status.permissions() & fs::perms::owner_exec) == fs::perms::none) {
    return fmt::format("package program `{}` is not executable", program);
  }
  if (!is_plain_file(staging / data_dirs::kProgramLibrary, status)) {
    return fmt::format("package holds no program library `{}`", data_dirs::kProgramLibrary);
  }
  return std::nullopt;
}

}  // namespace

// When the link cannot be read, folder stays empty; layout() then gives none and cannot_replace()
// says the place is unknown.
InstallPlace InstallPlace::of_running_program() {
  InstallPlace place;
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    place.folder = exe.parent_path();
    place.program = exe.filename().string();
  }
  return place;
}

fs::path InstallPlace::library() const {
  return data_dirs::program_library(folder);
}

InstallLayout InstallPlace::layout() const {
  if (folder.empty()) return InstallLayout::none;
  if (folder.filename() == program) return InstallLayout::own_folder;
  if (data_dirs::is_prefix_bin(folder)) return InstallLayout::prefix;
  return InstallLayout::none;
}

fs::path InstallPlace::desktop_entry() const {
  return data_dirs::prefix_desktop_entry(folder);
}

fs::path InstallPlace::icon() const {
  return folder.parent_path() / icon_in_prefix();
}

// client_ is built from options_, not from the parameter, which has been moved from by then; this
// relies on options_ being declared before client_.
PlatformUpdater::PlatformUpdater(UpdateSettings settings, PlatformOptions options, PublicKey key,
                                 Version current, rt::Runtime& runtime)
    : settings_(std::move(settings)),
      options_(std::move(options)),
      key_(key),
      current_(std::move(current)),
      runtime_(&runtime),
      client_(std::make_shared<net::HttpClient>(options_.tls)) {}

std::expected<PlatformUpdater, std::string> PlatformUpdater::make(UpdateSettings settings,
                                                                  PlatformOptions options,
                                                                  rt::Runtime& runtime) {
  if (settings.endpoints.empty()) return std::unexpected(std::string("no update feed configured"));
  for (const auto& endpoint : settings.endpoints) {
    if (!endpoint.starts_with("https://")) {
      return std::unexpected(fmt::format("update feed address is not HTTPS: {}", endpoint));
    }
  }
  auto key = PublicKey::from_config(settings.pubkey);
  if (!key) return std::unexpected(key.error());
  auto current = Version::parse(settings.current_version);
  if (!current) return std::unexpected("running " + current.error());
  return PlatformUpdater(std::move(settings), std::move(options), *key, std::move(*current),
                         runtime);
}

// Asks the endpoints in order. A failed request or a status other than 200 and 204 moves on to the
// next one; a 204 or a 200 settles the result, even when the feed in the 200 cannot be parsed.
asio::awaitable<std::expected<std::optional<Update>, std::string>> PlatformUpdater::check() {
  std::string last_error;
  for (const auto& endpoint : settings_.endpoints) {
    // Named, not a temporary: GCC 12 destroys a braced temporary argument of a coroutine twice.
    net::HttpRequest request;
    request.url = endpoint;
    request.timeout = options_.feed_timeout;
    auto reply = co_await client_->send(std::move(request));
    if (!reply) {
      last_error = fmt::format("feed request failed: {}", reply.error().display());
      continue;
    }
    if (reply->status == 204) co_return std::nullopt;
    if (reply->status != 200) {
      last_error = fmt::format("feed answered {}", reply->status);
      continue;
    }
    auto entry = parse_feed(reply->body);
    if (!entry) co_return std::unexpected(entry.error());
    auto offered = Version::parse(entry->version);
    if (*offered <= current_) co_return std::nullopt;
    co_return Update{entry->version, settings_.current_version, entry->url, entry->signature};
  }
  // Reached when no endpoint settled the result; make() refuses an empty list, so last_error holds
  // the last endpoint's failure.
  co_return std::unexpected(last_error);
}

std::optional<std::string> PlatformUpdater::cannot_replace() const {
  const auto& place = options_.place;
  if (place.folder.empty()) return std::string("the running program's place is unknown");
  switch (place.layout()) {
    case InstallLayout::own_folder:
      // The folder itself must belong to this user, and its parent must be writable too, because
      // the download, the staging folder and the exchange all take place there.
      if (auto why = owned_and_writable(place.folder, place.folder)) return why;
      return owned_and_writable(place.folder, place.folder.parent_path());
    case InstallLayout::prefix:
      if (auto why = owned_and_writable(place.program_path(), place.folder)) return why;
      return owned_and_writable(place.library(), place.library().parent_path());
    case InstallLayout::none:
      // Never a build tree or a shared bin/ that an install of ours did not make.
      return fmt::format("{} is not in an install folder of its own",
                         place.program_path().string());
  }
  return std::nullopt;
}

// The installed files are untouched until the swap near the end, so a failure before that needs no
// undoing beyond Cleanup. A failure between two files of a prefix install is undone by
// roll_back_files().
asio::awaitable<std::expected<InstallOutcome, std::string>> PlatformUpdater::download_and_install(
    const Update& update, std::function<void(std::size_t, std::size_t)> on_chunk,
    std::function<void()> on_downloaded, std::function<bool()> may_install) {
  const auto& place = options_.place;
  if (auto why = cannot_replace()) co_return std::unexpected(*why);
  auto signature = Signature::parse(update.signature);
  if (!signature) co_return std::unexpected(signature.error());

  const auto download = download_path(place);
  const auto staging = staging_path(place);
  // Runs on every way out of the coroutine, including success. By then an own-folder install has
  // normally moved the staging folder to its previous path, so the old version is not deleted with
  // it.
  struct Cleanup {
    fs::path download, staging;
    ~Cleanup() {
      remove_quietly(download);
      remove_quietly(staging);
    }
  } cleanup{download, staging};

  {
    std::ofstream out(download, std::ios::binary | std::ios::trunc);
    if (!out) co_return std::unexpected(fmt::format("cannot write {}", download.string()));
    ::chmod(download.c_str(), 0600);
    net::HttpRequest request;
    request.url = update.url;
    request.timeout = options_.download_timeout;
    auto stream = co_await client_->open(std::move(request));
    if (!stream) {
      co_return std::unexpected(fmt::format("download failed: {}", stream.error().display()));
    }
    if (stream->status() != 200) {
      co_return std::unexpected(fmt::format("download answered {}", stream->status()));
    }
    std::size_t total = 0;
    while (true) {
      auto chunk = co_await stream->read_chunk();
      if (!chunk)
        co_return std::unexpected(fmt::format("download failed: {}", chunk.error().display()));
      if (!*chunk) break;
      // Counted before the write, so the file does not grow past the limit. By default that is 512
      // << 20 = 536870912 bytes: a package of exactly that size passes, one byte more is refused.
      total += (*chunk)->size();
      if (total > options_.max_package_bytes) {
        co_return std::unexpected(
            fmt::format("package is larger than {} bytes", options_.max_package_bytes));
      }
      out.write((*chunk)->data(), static_cast<std::streamsize>((*chunk)->size()));
      if (!out) co_return std::unexpected(fmt::format("cannot write {}", download.string()));
      if (on_chunk) on_chunk((*chunk)->size(), total);
    }
    out.close();
    if (!out) co_return std::unexpected(fmt::format("cannot write {}", download.string()));
  }
  if (on_downloaded) on_downloaded();

  // Named, not a temporary: GCC 12 destroys a temporary argument of a coroutine twice.
  auto verify = [key = key_, sig = *signature, download] {
    return verify_file(key, sig, download);
  };
  auto verified = co_await rt::blocking(*runtime_, std::move(verify));
  if (!verified) co_return std::unexpected(verified.error());

  // The signed version must be the one offered and newer than the running one, so that a
  // validly signed older package cannot be passed off as an update.
  auto signed_text = signed_version(*verified);
  if (!signed_text) co_return std::unexpected(std::string("signature names no version"));
  if (*signed_text != update.version) {
    co_return std::unexpected(fmt::format("signed version {} is not the offered version {}",
                                          *signed_text, update.version));
  }
  auto signed_parsed = Version::parse(*signed_text);
  // Equal text is not enough: with 2.0.0 running, a feed and a signature that both say 1.9.0 pass
  // the comparison above and stop here.
  if (!signed_parsed || !(*signed_parsed > current_)) {
    co_return std::unexpected(fmt::format("signed version {} is not newer than {}", *signed_text,
                                          settings_.current_version));
  }

  // The last point at which nothing has been unpacked. Cleanup deletes the package on deferral, so
  // a later attempt downloads it again.
  if (may_install && !may_install()) co_return InstallOutcome::deferred;

  // create_directory() returns false for a folder that exists already, so a leftover from an
  // interrupted install would block this one.
  remove_quietly(staging);
  std::error_code ec;
  if (!fs::create_directory(staging, ec)) {
    co_return std::unexpected(fmt::format("cannot make {}: {}", staging.string(), ec.message()));
  }
  core::ProcessOptions tar;
  tar.argv = {"tar",    "--extract",       "--gzip",      "--no-same-owner",
              "--file", download.string(), "--directory", staging.string()};
  tar.capture_limit = 4096;
  auto unpacked = co_await core::async_run_process(std::move(tar));
  if (!unpacked) {
    co_return std::unexpected(fmt::format("unpacking failed: {}", unpacked.error().display()));
  }
  if (!unpacked->succeeded()) {
    // tar's first complaint names the cause; the lines after it only say that it stopped.
    std::string_view err = unpacked->err.bytes;
    // Without this, output that starts with a line break would give an empty reason. If an empty
    // line is followed by "gzip: stdin: not in gzip format" and further lines from tar, the gzip
    // line is what remains.
    while (err.starts_with('\n'))
      err.remove_prefix(1);
    co_return std::unexpected(fmt::format("unpacking failed: {}", err.substr(0, err.find('\n'))));
  }
  if (auto why = check_unpacked(staging, place.program)) co_return std::unexpected(*why);

  kept_.clear();
  if (place.layout() == InstallLayout::own_folder) {
    // One atomic exchange: at every moment the install folder holds a whole program.
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, place.folder.c_str(), RENAME_EXCHANGE) !=
        0) {
      co_return std::unexpected(
          fmt::format("cannot replace {}: {}", place.folder.string(), std::strerror(errno)));
    }
    // The staging path now holds the old program: kept until the new one has started.
    const auto previous = previous_path(place.folder);
    remove_quietly(previous);
    fs::rename(staging, previous, ec);
    // If the rename failed, kept_ stays empty and restart() goes ahead without a watcher.
    if (!ec) kept_.push_back({previous, place.folder, true});
  } else {
    // Each file in one rename, the old one kept by a second name first: at every moment the
    // path holds a whole file, and the running program keeps its own files open (and mapped).
    std::vector<std::pair<fs::path, fs::path>> files = {
        {staging / place.program, place.program_path()},
        {staging / data_dirs::kProgramLibrary, place.library()}};
    if (fs::is_regular_file(staging / icon_in_prefix(), ec) &&
        fs::is_directory(place.icon().parent_path(), ec))
      files.emplace_back(staging / icon_in_prefix(), place.icon());
    for (const auto& [fresh, current] : files) {
      const auto previous = previous_path(current);
      remove_quietly(previous);
      const bool had_one = fs::exists(current, ec);
      if (had_one && ::link(current.c_str(), previous.c_str()) != 0) {
        // The text is made before the roll-back, whose own system calls may change errno.
        auto why = fmt::format("cannot keep {}: {}", current.string(), std::strerror(errno));
        roll_back_files(kept_);
        co_return std::unexpected(why);
      }
      if (::rename(fresh.c_str(), current.c_str()) != 0) {
        auto why = fmt::format("cannot replace {}: {}", current.string(), std::strerror(errno));
        // The failed rename left current as it was, so its second name is surplus; the files
        // replaced before it do need restoring.
        remove_quietly(previous);
        roll_back_files(kept_);
        co_return std::unexpected(why);
      }
      if (had_one) kept_.push_back({previous, current, false});
    }
  }
  installed_version_ = update.version;
  co_return InstallOutcome::installed;
}

std::string PlatformUpdater::restart() const {
  const auto path = options_.place.program_path();
  // Lines written so far would be lost with this process image.
  std::fflush(nullptr);
  // No descriptor of this process reaches the new program (its single-instance lock above all).
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  // The pipe is made after close_range() and with O_CLOEXEC, so its write end has to be opened to
  // the new program explicitly, which happens after the fork. Without a kept version or a pipe,
  // the exec goes ahead unwatched.
  int started[2] = {-1, -1};
  if (!kept_.empty() && ::pipe2(started, O_CLOEXEC) == 0) {
    if (auto watching = watch_start(started, path); !watching.empty()) return watching;
    ::fcntl(started[1], F_SETFD, 0);
    ::setenv(kStartedFdVariable, std::to_string(started[1]).c_str(), 1);
  }
  const char* argv[] = {path.c_str(), nullptr};
  ::execv(path.c_str(), const_cast<char* const*>(argv));
  return fmt::format("restart failed: {}", std::strerror(errno));
}

// The child does not return from here: it ends in an exec or in _exit(). It watches the pipe,
// where the word started means the new version is up, end of file that it ended first, and silence
// for the whole bound that it takes too long.
std::string PlatformUpdater::watch_start(const int (&started)[2], const fs::path& program) const {
  // Everything the watcher needs is made before the fork: after it, in a copy of a process with
  // threads, only plain system calls are safe.
  std::vector<std::string> renames_from, renames_to;
  std::vector<int> exchanged;
  for (const auto& kept : kept_) {
    renames_from.push_back(kept.previous.string());
    renames_to.push_back(kept.current.string());
    exchanged.push_back(kept.folder ? 1 : 0);
  }
  std::vector<std::string> remove_args = {"rm", "-rf", "--"};
  for (const auto& kept : kept_)
    remove_args.push_back(kept.previous.string());
  std::vector<char*> remove_argv;
  for (auto& arg : remove_args)
    remove_argv.push_back(arg.data());
  remove_argv.push_back(nullptr);
  const std::string back_line =
      fmt::format("[updater] {} did not start within {} s or ended first; {} is back\n",
                  installed_version_, kStartBound.count(), settings_.current_version);
  const std::string program_text = program.string();
  const char* old_argv[] = {program_text.c_str(), nullptr};
  // exec keeps the process id, so the id of this process is that of the new program later on.
  const pid_t new_program = ::getpid();
  const int bound_ms = static_cast<int>(kStartBound.count() * 1000);

  const pid_t watcher = ::fork();
  if (watcher < 0) return fmt::format("restart failed: {}", std::strerror(errno));
  if (watcher > 0) {
    ::close(started[0]);
    return {};
  }
  ::close(started[1]);
  // The watcher outlives its parent's image: it must not hold the program's terminal signals.
  ::setsid();
  // read() may fill 15 of the 16 bytes, so the last one stays zero and ends the text;
  // confirm_started() sends 8.
  char said[16] = {};
  pollfd wait{started[0], POLLIN, 0};
  // Also wakes up when the last write end closes; read() then returns 0, and the old version comes
  // back at once instead of after the full bound.
  const int ready = ::poll(&wait, 1, bound_ms);
  if (ready > 0 && ::read(started[0], said, sizeof said - 1) > 0 &&
      std::string_view(said).starts_with("started")) {
    ::execv("/bin/rm", remove_argv.data());
    ::_exit(0);
  }
  if (ready == 0) {
    ::kill(new_program, SIGKILL);
    // Its file descriptors close when it is gone; wait for that (the pipe's other end).
    pollfd gone{started[0], POLLIN, 0};
    ::poll(&gone, 1, 5000);
  }
  // A folder is exchanged again, as rename() cannot put it over a non-empty one; the failed
  // version then lies at the previous path. A file is simply renamed back over its successor.
  for (std::size_t i = 0; i < renames_from.size(); ++i) {
    if (exchanged[i] != 0)
      ::renameat2(AT_FDCWD, renames_from[i].c_str(), AT_FDCWD, renames_to[i].c_str(),
                  RENAME_EXCHANGE);
    else
      ::rename(renames_from[i].c_str(), renames_to[i].c_str());
  }
  (void)!::write(STDOUT_FILENO, back_line.data(), back_line.size());
  ::execv(program_text.c_str(), const_cast<char* const*>(old_argv));
  ::_exit(127);
}

// Undoes the files in reverse order: each rename puts the old file over the new one and uses up
// its second name. Clearing the list keeps a later restart() from watching over an install that
// did not happen.
void PlatformUpdater::roll_back_files(std::vector<Kept>& kept) {
  for (auto it = kept.rbegin(); it != kept.rend(); ++it)
    ::rename(it->previous.c_str(), it->current.c_str());
  kept.clear();
}

void keep_started_pipe_private() {
  const char* fd = std::getenv(kStartedFdVariable);
  if (fd == nullptr) return;
  // atoi() gives 0 for text that is no number, and the test also spares the standard streams 0 to
  // 2. The variable stays set, because confirm_started() still needs it.
  if (int n = std::atoi(fd); n > 2) ::fcntl(n, F_SETFD, FD_CLOEXEC);
}

// Its text has to begin with the word that watch_start() compares. Unsetting the variable makes a
// second call do nothing and keeps a closed descriptor's number from child processes.
void confirm_started() {
  const char* fd = std::getenv(kStartedFdVariable);
  if (fd == nullptr) return;
  if (int n = std::atoi(fd); n > 2) {
    (void)!::write(n, "started\n", 8);
    ::close(n);
  }
  ::unsetenv(kStartedFdVariable);
}

}  // namespace updater
