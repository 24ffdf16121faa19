// The current account and its settings folder.
//
// The current account is one process-wide value, loaded from the file "active-account" in the
// application data folder on first use and only written back afterwards. Every per-account file of
// the program lives under `scoped_dir`.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace data_dirs {

inline constexpr std::string_view kActiveAccountFile = "active-account";
inline constexpr std::string_view kUsersFolder = "users";

// The account id in the text of "active-account", trimmed of white space; none for a blank text,
// an error (a reason quoting none of the text) for text that is not UTF-8.
std::expected<std::optional<std::string>, std::string> read_account_text(std::string_view text);

// A copy of the current account id; none when signed out or no account was chosen. A file that
// cannot be used (unreadable, over the settings bound, not UTF-8) means none, and is named once in
// the log.
std::optional<std::string> current_account();

// Replaces the current account, then persists it: writes the id to "active-account" exactly as
// given, or deletes that file for none. A failing write or delete is ignored; the value in memory
// changes either way.
void set_current_account(std::optional<std::string> account_id);

// The settings folder of the current account (app data + "users" + mapped id), or the
// application data folder itself when no account is current. Never creates the folder.
std::filesystem::path scoped_dir();

// The id with every character other than ASCII letters, digits, "-", ".", "@" and "_" replaced
// by one "-" (one per character, however many bytes it takes).
std::string map_account_chars(std::string_view account_id);

// The mapped id as a folder name of the inbox: "account-<length>" when the mapping is empty or
// only dots.
std::string account_folder_name(std::string_view account_id);

namespace testing {
// Forgets the loaded value so that the next use reads "active-account" again.
void forget_current_account();
}  // namespace testing

}  // namespace data_dirs
