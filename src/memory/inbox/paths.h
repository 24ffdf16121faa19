// Where the task inbox lives: one inbox shared by every account of the desktop user, and a
// processing and an outbox folder per account, all under the home folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace inbox {

struct InboxPaths {
  std::filesystem::path inbox;       // where other programs drop task files
  std::filesystem::path processing;  // claimed files of this account awaiting their result
  std::filesystem::path outbox;      // result files of this account

  // The folders of `account_id` under the user's home folder; none when no home folder is known.
  static std::optional<InboxPaths> for_account(std::string_view account_id);
  // The same under an explicit home folder.
  static InboxPaths under_home(const std::filesystem::path& home, std::string_view account_id);

  // Creates the three folders and their parents, and makes all six owner-only (0700) whether
  // they were just made or already there. Stops at the first failure.
  std::error_code ensure() const;

  bool operator==(const InboxPaths&) const = default;
};

// The user's home folder from $HOME; none when it is unset or empty.
std::optional<std::filesystem::path> home_dir();

}  // namespace inbox
