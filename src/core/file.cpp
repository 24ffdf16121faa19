/*
 * Reads whole files and replaces them through a temporary one. A replacement is written and synced
 * under a unique name in the target's folder, then renamed over the target, and each failure on
 * the way removes the temporary file.
 */
#include "core/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <system_error>

namespace core {

namespace {

std::unexpected<Error> os_failure(int error) {
  return fail(std::system_category().message(error));
}

// Writes all of `data`, retrying short writes and interruptions.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  try {
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An I/O error midway discards the part already read.
    if (in.bad()) return std::nullopt;
    return text;
  } catch (const std::ios_base::failure&) {
    return std::nullopt;  // reading a folder fails inside the stream buffer
  }
}

Result<std::filesystem::path> write_private_temp(const std::filesystem::path& folder,
                                                 std::string_view prefix, std::string_view text) {
  static std::atomic<std::uint64_t> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path temp = folder / (std::string(prefix) + std::to_string(::getpid()) + "-" +
                                           std::to_string(counter++));
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    if (fd < 0) {
      // The process id and counter keep running writers apart, but a file left by an earlier
      // process with the same id can hold the name. The next round then tries the next number, up
      // to 100 names.
      if (errno == EEXIST) continue;
      return os_failure(errno);
    }
    // The mode is set again in case the process umask took bits away.
    int error = 0;
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0 || !write_all(fd, text) || ::fsync(fd) != 0) {
      // EIO stands in if errno is zero, because a zero here would pass for success.
      error = errno != 0 ? errno : EIO;
    }
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) {
      ::unlink(temp.c_str());
      return os_failure(error);
    }
    return temp;
  }
  return os_failure(EEXIST);
}

Result<void> write_private_file(const std::filesystem::path& file, std::string_view text) {
  // A bare file name has no parent, so the current folder is used. Staying in the target's folder
  // keeps the rename within one file system, which it needs.
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(ec.message());
  auto temp = write_private_temp(folder, "." + file.filename().string() + ".tmp-", text);
  if (!temp) return std::unexpected(temp.error());
  if (::rename(temp->c_str(), file.c_str()) != 0) {
    // Saved first, since unlink may overwrite errno.
    const int error = errno;
    ::unlink(temp->c_str());
    return os_failure(error);
  }
  return {};
}

}  // namespace core
