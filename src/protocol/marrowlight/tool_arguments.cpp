/*
 * Rewrites the JSON arguments of a tool call: one function puts in the thread id, the other swaps
 * a local path for the file's contents. attach_local_file() takes the path out, resolves it,
 * checks the size, reads the bytes and then fills in the members that describe them. The file is
 * held in memory whole, first raw and then as base64, so the size limit also bounds memory use.
 * Failures come back as text naming the path.
 */
#include "marrowlight/tool_arguments.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/codec.h"
#include "core/text.h"
#include "marrowlight/content_type.h"

namespace marrowlight {
namespace {

std::string cannot_read(const std::string& path, const std::string& why) {
  return "Cannot read " + path + ": " + why;
}

// The file's bytes, at most `limit` + 1 of them (so that a device or a file still growing cannot
// fill the memory), or the system's reason why not.
std::expected<std::string, std::string> read_file_capped(const std::filesystem::path& path,
                                                         std::uintmax_t limit) {
  std::error_code ec;
  // Opening a directory as a stream can succeed on some systems and fail at the first read, so it
  // is ruled out beforehand.
  if (std::filesystem::is_directory(path, ec)) {
    return std::unexpected(std::make_error_code(std::errc::is_a_directory).message());
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(std::error_code(errno, std::generic_category()).message());
  std::string bytes;
  char chunk[64 * 1024];
  // Continues while the size is at or below the limit, so one more read shows whether anything
  // follows: 400 chunks of 65,536 bytes make exactly 26,214,400, and a 401st that brings data puts
  // the result over the limit.
  while (bytes.size() <= limit) {
    in.read(chunk, sizeof chunk);
    // Must come before the state tests, because the last, short read sets the fail bit although it
    // delivered bytes.
    bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
    if (in.bad()) return std::unexpected(std::error_code(errno, std::generic_category()).message());
    if (!in) break;
  }
  return bytes;
}

}  // namespace

core::Json with_thread_argument(core::Json arguments, const std::optional<std::string>& thread_id) {
  if (arguments.is_object() && thread_id) arguments["threadId"] = *thread_id;
  return arguments;
}

std::expected<core::Json, std::string> attach_local_file(
    core::Json arguments, const std::optional<std::filesystem::path>& home) {
  if (!arguments.is_object()) return arguments;
  auto local = arguments.find("localPath");
  if (local == arguments.end()) return arguments;
  // Moved out before the erase, which invalidates `local`. The member is removed even when it is
  // not a string, and the other arguments then go on unchanged.
  core::Json value = std::move(*local);
  arguments.erase(local);
  if (!value.is_string()) return arguments;

  const std::string& given = value.get_ref<const std::string&>();
  // With home "/home/u", "~/a.pdf" becomes "/home/u/a.pdf". Without a home, or for forms such as
  // "~name/a.pdf", the text is used as written.
  std::filesystem::path path =
      (given.starts_with("~/") && home) ? *home / given.substr(2) : std::filesystem::path(given);
  const std::string shown = path.string();

  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  if (ec) return std::unexpected(cannot_read(shown, ec.message()));
  // Refuses an oversized regular file before any of it is read. Other kinds, such as devices, have
  // no dependable size and rely on the capped read.
  if (std::filesystem::is_regular_file(status)) {
    auto size = std::filesystem::file_size(path, ec);
    if (ec) return std::unexpected(cannot_read(shown, ec.message()));
    if (size > kMaxUploadBytes) return std::unexpected(shown + " is larger than 25 MB.");
  }
  auto bytes = read_file_capped(path, kMaxUploadBytes);
  if (!bytes) return std::unexpected(cannot_read(shown, bytes.error()));
  // A file that grew after the size check, or a device without a size, meets the same limit.
  if (bytes->size() > kMaxUploadBytes) return std::unexpected(shown + " is larger than 25 MB.");

  if (!arguments.contains("fileName")) {
    std::string name = path.filename().string();
    // A file name may hold arbitrary bytes, while JSON text has to be UTF-8.
    arguments["fileName"] = name.empty() ? std::string("file") : core::lossy_utf8(name);
  }
  if (!arguments.contains("contentType")) {
    arguments["contentType"] = std::string(content_type_for(path));
  }
  arguments["base64"] = core::base64_encode(*bytes);
  return arguments;
}

std::expected<core::Json, std::string> attach_local_file(core::Json arguments) {
  std::optional<std::filesystem::path> home;
  // An empty HOME counts as unset, so that "~/a" does not turn into the relative path "a".
  if (const char* value = std::getenv("HOME"); value && *value) home = value;
  return attach_local_file(std::move(arguments), home);
}

}  // namespace marrowlight
