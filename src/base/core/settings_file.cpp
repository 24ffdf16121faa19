/*
 * Reads small settings files defensively and says in the log why one could not be used.
 * read_settings_or_report is the joined path: read_settings_file returns the text, an empty
 * optional for a file that does not exist, or a reason, and only a reason goes on to
 * report_unusable_file. That function keeps a mutex-guarded set shared by the whole process, so an
 * unchanged problem is logged once. read_enabled_switch works separately, on text already read.
 */
#include "core/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <set>
#include <system_error>
#include <tuple>

#include "core/json.h"
#include "core/log.h"

namespace core {

namespace {

// The defaulted comparison gives std::set its order over all four members, so a new size, time or
// reason makes a new entry. Both numbers stay -1 when the file's state cannot be read.
struct Reported {
  std::string path, why;
  std::int64_t size = -1, modified_ns = -1;
  auto operator<=>(const Reported&) const = default;
};

// The files already reported, in the state they were reported in; bounded, as a safeguard.
struct ReportedFiles {
  std::mutex mutex;
  std::set<Reported> seen;
};

ReportedFiles& reported_files() {
  static ReportedFiles instance;
  return instance;
}

std::string system_text(int error) {
  return std::system_category().message(error);
}

}  // namespace

std::expected<std::optional<std::string>, std::string> read_settings_file(
    const std::filesystem::path& file, std::size_t limit, Secrecy secrecy) {
  // Non-blocking: opening a named pipe for reading would otherwise wait for a writer for ever.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) return std::optional<std::string>();
    if (error == ELOOP) return std::unexpected(std::string("a symbolic link"));
    return std::unexpected(system_text(error));
  }
  // The argument is built before the close, so a reason taken from errno is not changed by it.
  const auto refuse = [fd](std::string why) {
    ::close(fd);
    return std::unexpected(std::move(why));
  };
  // Asked of the open descriptor, not the path, so the checks hold for the very file read below
  // even if the path is replaced meanwhile.
  struct stat info {};
  if (::fstat(fd, &info) != 0) return refuse(system_text(errno));
  if (S_ISDIR(info.st_mode)) return refuse("a folder");
  if (S_ISFIFO(info.st_mode)) return refuse("a named pipe");
  if (!S_ISREG(info.st_mode)) return refuse("not a regular file");
  if (secrecy == Secrecy::owner_only) {
    if (info.st_uid != ::geteuid()) return refuse("owned by another user");
    // Any group or other bit refuses the file: 0600 passes, 0640 does not.
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
      return refuse(fmt::format("open to other users, mode {:04o}", info.st_mode & 07777));
  }
  // Read in pieces up to one byte past the bound, whatever size the file claims: a file may
  // grow while it is read.
  std::string text;
  // The extra byte tells a full file from one too large. With a limit of 100, a 40-byte file gets
  // a 41-byte buffer and ends on a zero read; a 500-byte file fills 101 bytes, stops there and is
  // refused.
  const std::size_t most = limit + 1;
  text.resize(std::min<std::size_t>(
      most, info.st_size > 0 ? static_cast<std::size_t>(info.st_size) + 1 : 4096));
  std::size_t used = 0;
  for (;;) {
    if (used == text.size()) {
      if (text.size() >= most) break;
      text.resize(std::min(most, text.size() * 2));
    }
    const ssize_t n = ::read(fd, text.data() + used, text.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return refuse(system_text(errno));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (used > limit) return std::unexpected(fmt::format("larger than {} bytes", limit));
  text.resize(used);
  return std::optional<std::string>(std::move(text));
}

// Relies on the words "recursion limit" in the parser's message; if they change, deep nesting is
// reported as invalid JSON.
std::string json_problem(const Error& error) {
  if (error.message().find("recursion limit") != std::string::npos)
    return fmt::format("nested deeper than {} levels", kMaxJsonDepth);
  return "not valid JSON";
}

std::expected<bool, std::string> read_enabled_switch(std::string_view text) {
  auto json = parse_json(text);
  if (!json) return std::unexpected(json_problem(json.error()));
  if (!json->is_object()) return std::unexpected(std::string("not a JSON object"));
  auto enabled = json->find("enabled");
  // A missing member means off, while a present one of another type, null included, is an error.
  if (enabled == json->end()) return false;
  if (!enabled->is_boolean())
    return std::unexpected(std::string(R"("enabled" is not true or false)"));
  return enabled->get<bool>();
}

void report_unusable_file(std::string_view area, const std::filesystem::path& file,
                          std::string_view why, std::string_view instead) {
  Reported key{file.string(), std::string(why)};
  struct stat info {};
  // lstat describes a symbolic link itself, which is what the reader refused.
  if (::lstat(file.c_str(), &info) == 0) {
    key.size = static_cast<std::int64_t>(info.st_size);
    key.modified_ns =
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  }
  {
    auto& reported = reported_files();
    std::lock_guard lock(reported.mutex);
    if (reported.seen.contains(key)) return;
    // Forgetting everything costs at most a repeated line for files still unusable.
    if (reported.seen.size() >= 1024) reported.seen.clear();
    reported.seen.insert(std::move(key));
  }
  core::log(area, "{} cannot be used ({}); using {}, and the file is left as it is",
            file.filename().string(), why, instead);
}

std::optional<std::string> read_settings_or_report(std::string_view area,
                                                   const std::filesystem::path& file,
                                                   std::string_view instead, std::size_t limit,
                                                   Secrecy secrecy) {
  auto text = read_settings_file(file, limit, secrecy);
  if (!text) {
    report_unusable_file(area, file, text.error(), instead);
    return std::nullopt;
  }
  // Still an empty optional when the file does not exist, so callers see the same result as for an
  // unusable file, but nothing is logged.
  return std::move(*text);
}

}  // namespace core
