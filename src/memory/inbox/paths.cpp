/*
 * Works out the inbox folders from a home folder and an account id, and puts them on disk. The
 * factories only compute paths; ensure() creates the folders and has to succeed before files are
 * written under them.
 */
#include "inbox/paths.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include "data_dirs/account.h"

namespace inbox {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kInboxRoot = ".marrowlight-computer";
constexpr std::string_view kInboxFolder = "inbox";
constexpr std::string_view kProcessingFolder = ".processing";
constexpr std::string_view kOutboxFolder = "outbox";

std::error_code make_owner_only_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return ec;
  // Folders are made with the umask's permissions; tighten them whatever they were.
  if (::chmod(folder.c_str(), 0700) != 0) return {errno, std::generic_category()};
  return {};
}

}  // namespace

std::optional<fs::path> home_dir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::nullopt;
  return fs::path(home);
}

InboxPaths InboxPaths::under_home(const fs::path& home, std::string_view account_id) {
  const fs::path root = home / kInboxRoot;
  const std::string account_folder = data_dirs::account_folder_name(account_id);
  // With home /home/u and an account folder named a, processing is
  // /home/u/.marrowlight-computer/inbox/.processing/a and outbox is
  // /home/u/.marrowlight-computer/outbox/a.
  return InboxPaths{
      .inbox = root / kInboxFolder,
      .processing = root / kInboxFolder / kProcessingFolder / account_folder,
      .outbox = root / kOutboxFolder / account_folder,
  };
}

std::optional<InboxPaths> InboxPaths::for_account(std::string_view account_id) {
  auto home = home_dir();
  if (!home) return std::nullopt;
  return under_home(*home, account_id);
}

std::error_code InboxPaths::ensure() const {
  // The parents are listed because create_directories makes them with the umask's permissions too.
  // They are the root, the shared .processing folder and the shared outbox folder.
  const std::array<fs::path, 6> folders = {
      inbox,
      processing,
      outbox,
      inbox.parent_path(),
      processing.parent_path(),
      outbox.parent_path(),
  };
  for (const auto& folder : folders) {
    if (auto ec = make_owner_only_folder(folder)) return ec;
  }
  return {};
}

}  // namespace inbox
