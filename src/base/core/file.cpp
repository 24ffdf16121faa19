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
      if (errno == EEXIST) continue;
      return os_failure(errno);
    }
    // The mode is set again in case the process umask took bits away.
    int error = 0;
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0 || !write_all(fd, text) || ::fsync(fd) != 0) {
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

Result<void> overwrite_private_file(const std::filesystem::path& file, std::string_view text) {
  // Never through a link, and without waiting: a named pipe in the file's place would hold the
  // opener until a reader came. Only a regular file is written.
  const int fd = ::open(
      file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
      S_IRUSR | S_IWUSR);
  if (fd < 0) return os_failure(errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return os_failure(error);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return fail(std::string("not a regular file"));
  }
  // A file made before, or under a umask that dropped bits, gets the private mode now.
  if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0 || !write_all(fd, text)) {
    const int error = errno;
    ::close(fd);
    return os_failure(error);
  }
  if (::close(fd) != 0) return os_failure(errno);
  return {};
}

Result<void> create_private_dirs(const std::filesystem::path& folder) {
  if (folder.empty()) return {};
  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec)) return {};
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    if (auto parent = create_private_dirs(folder.parent_path()); !parent) return parent;
  }
  if (::mkdir(folder.c_str(), S_IRWXU) != 0) {
    const int error = errno;
    if (error != EEXIST) return os_failure(error);
    // Something that is not a folder stands in the way.
    if (!std::filesystem::is_directory(folder, ec)) return os_failure(ENOTDIR);
  }
  return {};
}

void make_tree_private(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  // Group and other lose every bit of a folder; the owner keeps theirs. Files keep their mode: the
  // closed folders already keep others out, and a file the user opened on purpose is theirs to
  // decide about (a reader that refuses it says so and leaves it as it is).
  auto narrow = [](const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) == 0) return;
    ::chmod(path.c_str(), info.st_mode & S_IRWXU);
  };
  std::error_code ec;
  narrow(root);
  if (!fs::is_directory(fs::symlink_status(root, ec))) return;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec),
       end;
       !ec && it != end; it.increment(ec)) {
    narrow(it->path());
  }
}

Result<void> write_private_file(const std::filesystem::path& file, std::string_view text) {
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
  if (auto made = create_private_dirs(folder); !made) return made;
  auto temp = write_private_temp(folder, "." + file.filename().string() + ".tmp-", text);
  if (!temp) return std::unexpected(temp.error());
  if (::rename(temp->c_str(), file.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp->c_str());
    return os_failure(error);
  }
  return {};
}

}  // namespace core
