/*
 * Remembers which account is current, in memory and in a small file in the app data folder, and
 * derives the account's own folder from its id. The first call that needs the id reads the file
 * under a lock; later calls use the copy in memory, and a change updates memory before the file.
 * Without an account the app data folder itself is used.
 */
#include "data_dirs/account.h"
#include "core/file.h"
#include "core/settings_file.h"

#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>

#include "core/text.h"
#include "data_dirs/paths.h"

namespace data_dirs {
namespace {

// `mutex` guards the other two fields. `loaded` tells "file not read yet" from "read, and there is
// no account", which an empty `id` alone could not.
struct CurrentAccount {
  std::mutex mutex;
  bool loaded = false;
  std::optional<std::string> id;
};

CurrentAccount& current() {
  static CurrentAccount instance;
  return instance;
}

std::filesystem::path active_account_path() {
  return app_data_dir() / kActiveAccountFile;
}

std::optional<std::string> load_active_account() {
  constexpr std::string_view kInstead = "no current account";
  const auto path = active_account_path();
  auto text = core::read_settings_or_report("data_dirs", path, kInstead);
  if (!text) return std::nullopt;
  auto id = read_account_text(*text);
  // Text that is not UTF-8 is an error and gets reported; a blank file is a valid "no account" and
  // passes through as an empty inner optional.
  if (!id) {
    core::report_unusable_file("data_dirs", path, id.error(), kInstead);
    return std::nullopt;
  }
  return std::move(*id);
}

// Runs the lazy first load under the lock, so concurrent first users wait for one read.
std::unique_lock<std::mutex> lock_loaded() {
  auto& state = current();
  std::unique_lock lock(state.mutex);
  if (!state.loaded) {
    state.id = load_active_account();
    state.loaded = true;
  }
  // Returned still locked: the caller must hold it for as long as it touches the id.
  return lock;
}

// Also true for an empty name, since nothing other than a dot is found in it.
bool only_dots(std::string_view name) {
  return name.find_first_not_of('.') == std::string::npos;
}

}  // namespace

std::expected<std::optional<std::string>, std::string> read_account_text(std::string_view text) {
  if (!core::is_valid_utf8(text)) return std::unexpected(std::string("not UTF-8 text"));
  std::string id(core::trim(text));
  if (id.empty()) return std::nullopt;
  return std::optional<std::string>(std::move(id));
}

std::optional<std::string> current_account() {
  auto lock = lock_loaded();
  // The copy is made before the lock is released, so the caller's value is unaffected by a later
  // change.
  return current().id;
}

void set_current_account(std::optional<std::string> account_id) {
  {
    // Loading before the assignment marks the state as loaded; otherwise the next reader would
    // replace the new id with the one in the file.
    auto lock = lock_loaded();
    current().id = account_id;
  }
  const auto path = active_account_path();
  if (account_id) {
    (void)core::overwrite_private_file(path, *account_id);
  } else {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
}

std::filesystem::path scoped_dir() {
  auto id = current_account();
  if (!id) return app_data_dir();
  std::string name = map_account_chars(*id);
  // An id that maps to "", "." or ".." would name the users folder itself or its parent; such
  // ids get the inbox's fallback name instead.
  if (name.empty() || name == "." || name == "..") name = account_folder_name(*id);
  return app_data_dir() / kUsersFolder / name;
}

std::string map_account_chars(std::string_view account_id) {
  std::string out;
  out.reserve(account_id.size());
  std::size_t pos = 0;
  while (pos < account_id.size()) {
    // Works by character, not byte, so "jö@x" becomes "j-@x" with a single dash. Slashes become
    // dashes too, which keeps the result one path component.
    const char32_t c = core::next_scalar(account_id, pos);
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '@' || c == '_';
    out += kept ? static_cast<char>(c) : '-';
  }
  return out;
}

std::string account_folder_name(std::string_view account_id) {
  std::string name = map_account_chars(account_id);
  // "" becomes "account-0" and ".." becomes "account-2"; dots map to themselves, so the number is
  // the count of dots in the id.
  if (only_dots(name)) return "account-" + std::to_string(name.size());
  return name;
}

namespace testing {
// Drops only the copy in memory; the next use reads the file again.
void forget_current_account() {
  auto& state = current();
  std::lock_guard lock(state.mutex);
  state.loaded = false;
  state.id.reset();
}
}  // namespace testing

}  // namespace data_dirs
