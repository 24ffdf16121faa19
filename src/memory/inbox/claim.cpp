#include "inbox/claim.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/text.h"
#include "inbox/result.h"

namespace inbox {
namespace fs = std::filesystem;

namespace {

constexpr auto kMinimumAge = std::chrono::seconds(2);

// An inbox entry that looks like a task file but is left alone is reported once per process,
// not on every pass.
void log_skipped_once(const std::string& name, std::string_view why) {
  static std::mutex mutex;
  static std::set<std::string> reported;
  std::lock_guard lock(mutex);
  if (reported.insert(name).second) core::log("inbox", "Skipped an inbox file: {}", why);
}

std::chrono::system_clock::time_point modification_time(const struct stat& st) {
  auto since_epoch =
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

// Makes a claimed file owner-only and reads it. Nothing is followed: a symbolic link could point
// anywhere on the disk, and a file with another hard link is that other file too, so neither their
// content nor their permissions are touched. Only a regular file with this one name, of at most
// kMaxTaskFileBytes, is read; none otherwise.
std::optional<std::string> read_up_to_limit(int fd) {
  std::string content;
  char chunk[64 * 1024];
  while (true) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return content;
    content.append(chunk, static_cast<std::size_t>(n));
    if (content.size() > kMaxTaskFileBytes) {
      core::log("inbox", "A claimed task file is larger than {} bytes", kMaxTaskFileBytes);
      return std::nullopt;
    }
  }
}

std::optional<std::string> take_claimed_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) {
      core::log("inbox", "A task file is a symbolic link; it was not followed");
    } else {
      core::log("inbox", "Could not read a claimed task file: {}",
                std::error_code(errno, std::generic_category()).message());
    }
    return std::nullopt;
  }
  std::optional<std::string> content;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    core::log("inbox", "A claimed task file is not a regular file");
  } else if (st.st_nlink != 1) {
    core::log("inbox", "A task file has another hard link; it was not read");
  } else {
    // Its one name is now in the processing folder: the file is the inbox's.
    ::fchmod(fd, 0600);  // a failure is ignored: the claim stands either way
    content = read_up_to_limit(fd);
  }
  ::close(fd);
  return content;
}

struct Candidate {
  fs::path path;
  std::string stem;
  std::string extension;  // lower-cased, without the dot
};

// The entry as a task file that is ready to claim, or none (it stays in the inbox).
std::optional<Candidate> ready_candidate(const fs::path& path, core::Clock::SystemTime now) {
  const std::string name = path.filename().native();
  if (name.empty() || name.front() == '.') return std::nullopt;
  const fs::path as_name(name);
  const std::string raw_extension = as_name.extension().native();
  if (raw_extension.size() < 2) return std::nullopt;
  const std::string extension = core::to_lower(std::string_view(raw_extension).substr(1));
  if (!is_task_extension(extension)) return std::nullopt;
  if (!core::is_valid_utf8(name)) {
    log_skipped_once(name, "its name is not UTF-8");
    return std::nullopt;
  }

  struct stat target {};
  if (::stat(path.c_str(), &target) != 0) return std::nullopt;
  if (!S_ISREG(target.st_mode)) {
    log_skipped_once(name, S_ISDIR(target.st_mode)    ? "it is a folder"
                           : S_ISFIFO(target.st_mode) ? "it is a named pipe"
                                                      : "it is not a regular file");
    return std::nullopt;
  }

  auto modified = modification_time(target);
  if (modified > now || now - modified < kMinimumAge) return std::nullopt;

  return Candidate{.path = path, .stem = as_name.stem().native(), .extension = extension};
}

}  // namespace

std::optional<InboxTask> claim_next(const InboxPaths& paths, core::Clock& clock) {
  if (paths.ensure()) return std::nullopt;

  std::error_code ec;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(paths.inbox, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  if (ec && entries.empty()) return std::nullopt;
  std::ranges::sort(entries,
                    [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });

  for (const auto& entry : entries) {
    const auto now = clock.system_now();
    if (now.time_since_epoch().count() < 0) return std::nullopt;
    auto candidate = ready_candidate(entry, now);
    if (!candidate) continue;

    const std::string task_id = make_task_id(candidate->stem, unix_millis(clock));
    const fs::path processing = paths.processing / (task_id + "." + candidate->extension);

    // Link without following a symbolic link: the claim moves the inbox entry itself.
    if (::linkat(AT_FDCWD, entry.c_str(), AT_FDCWD, processing.c_str(), 0) != 0) continue;
    if (::unlink(entry.c_str()) != 0) {
      ::unlink(processing.c_str());
      continue;
    }

    std::optional<std::string> instructions;
    if (auto content = take_claimed_file(processing)) {
      auto read = read_instructions(*content, candidate->extension == "json");
      if (read) {
        instructions = std::move(*read);
      } else {
        // Said by what is wrong with it, not by its name or content, which may be a patient's.
        core::log("inbox", "A claimed task file has no instructions: {}", read.error());
      }
    }
    if (!instructions) {
      (void)write_result(paths, task_id,
                         TaskResult{.outcome = "invalid",
                                    .reason = std::nullopt,
                                    .summary = std::string(kNoInstructionsSummary),
                                    .conversation_id = std::nullopt},
                         clock);
      continue;
    }
    return InboxTask{.task_id = task_id, .instructions = std::move(*instructions)};
  }
  return std::nullopt;
}

}  // namespace inbox
