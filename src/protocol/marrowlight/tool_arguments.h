// Arguments the client rewrites before a workspace tool call goes out.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/json.h"

namespace marrowlight {

// The largest file upload_file sends: 25 MiB (a file of exactly this size is sent).
inline constexpr std::uintmax_t kMaxUploadBytes = 26'214'400;

// Sets "threadId" to the run's thread id when the arguments are an object and an id is known,
// replacing whatever the model supplied.
core::Json with_thread_argument(core::Json arguments, const std::optional<std::string>& thread_id);

// For upload_file: replaces "localPath" by the file itself ("base64"), adding "fileName" and
// "contentType" unless given. A path beginning "~/" is taken from `home`. Fails with the text
// for the model when the file cannot be read or is too large.
std::expected<core::Json, std::string> attach_local_file(
    core::Json arguments, const std::optional<std::filesystem::path>& home);

// The same with the home folder of this process ($HOME).
std::expected<core::Json, std::string> attach_local_file(core::Json arguments);

}  // namespace marrowlight
