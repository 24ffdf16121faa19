#include "inbox/task_file.h"

#include <algorithm>

#include "core/json.h"
#include "core/text.h"

namespace inbox {
namespace {

bool is_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// The "instructions" string of a JSON task, or none.
std::optional<std::string> json_instructions(std::string_view content) {
  auto value = core::parse_json(content);
  if (!value) return std::nullopt;
  if (value->is_object()) {
    auto it = value->find("instructions");
    if (it == value->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  }
  if (value->is_array() && value->size() == 1 && (*value)[0].is_string()) {
    return (*value)[0].get<std::string>();
  }
  return std::nullopt;
}

}  // namespace

bool is_task_extension(std::string_view lower_extension) {
  return lower_extension == "md" || lower_extension == "txt" || lower_extension == "json";
}

bool is_valid_task_id(std::string_view id) {
  return !id.empty() && id.size() <= kMaxTaskIdChars && std::ranges::all_of(id, is_id_char);
}

std::string make_task_id(std::string_view stem, std::uint64_t unix_ms) {
  std::string kept;
  for (char c : stem) {
    if (kept.size() == kMaxTaskIdStemChars) break;
    if (is_id_char(c)) kept += c;
  }
  if (kept.empty()) kept = "task";
  return kept + "-" + std::to_string(unix_ms);
}

std::expected<std::string, std::string_view> read_instructions(std::string_view content,
                                                               bool is_json) {
  // Editors on some systems start UTF-8 files with a byte-order mark; it is no part of the task.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (content.starts_with(kByteOrderMark)) content.remove_prefix(kByteOrderMark.size());
  // Text that is not UTF-8, or that holds NUL bytes (a binary file renamed), is no task.
  if (!core::is_valid_utf8(content)) return std::unexpected("it is not UTF-8 text");
  if (content.find('\0') != std::string_view::npos) return std::unexpected("it holds NUL bytes");
  std::string text;
  if (is_json) {
    auto instructions = json_instructions(content);
    if (!instructions) return std::unexpected("its JSON holds no \"instructions\" text");
    text = std::move(*instructions);
  } else {
    text = std::string(content);
  }
  std::string_view trimmed = core::trim(text);
  std::string_view cut = core::take_scalars(trimmed, kMaxInstructionChars);
  if (cut.empty()) return std::unexpected("its instructions are blank");
  return std::string(cut);
}

}  // namespace inbox
