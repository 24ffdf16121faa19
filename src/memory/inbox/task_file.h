// The rules for task files: which names count, how a task id is made and checked, and how the
// instructions are read from a file's content.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace inbox {

// The task handed to the front end: its id and the instructions read from the file.
struct InboxTask {
  std::string task_id;
  std::string instructions;

  bool operator==(const InboxTask&) const = default;
};

inline constexpr std::size_t kMaxInstructionChars = 8000;
inline constexpr std::size_t kMaxTaskIdStemChars = 60;
inline constexpr std::size_t kMaxTaskIdChars = 80;
// A task is at most a few pages of text; anything larger is not read at all, so a huge file
// dropped into the inbox costs neither memory nor time.
inline constexpr std::uintmax_t kMaxTaskFileBytes = 1024 * 1024;

// "md", "txt" or "json" after lower-casing; the argument is the extension without its dot.
bool is_task_extension(std::string_view lower_extension);

// 1 to 80 characters, each an ASCII letter, digit, "-" or "_".
bool is_valid_task_id(std::string_view id);

// The id of a claimed file: the stem's ASCII letters, digits, "-" and "_" (cut to 60), "-" and
// the milliseconds; "task-" and the milliseconds when nothing of the stem is kept.
std::string make_task_id(std::string_view stem, std::uint64_t unix_ms);

// The instructions of a file's content: the whole text (md, txt) or the "instructions" string of
// a JSON object or one-element array (json), trimmed and cut to 8000 characters. Otherwise why
// the file has none, in words that quote nothing of it: the content is not UTF-8 text or holds
// NUL bytes, the JSON is not a task, or nothing is left after trimming.
std::expected<std::string, std::string_view> read_instructions(std::string_view content,
                                                               bool is_json);

}  // namespace inbox
