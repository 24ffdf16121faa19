// What the shell tool answers: the captured output of a command that ran, or why none ran.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace bash {

// Most bytes of each stream the model is shown.
inline constexpr std::size_t kStdoutLimit = 5000;
inline constexpr std::size_t kStderrLimit = 2000;

struct BashOutput {
  std::string stdout_text;     // truncated to kStdoutLimit bytes
  std::string stderr_text;     // truncated to kStderrLimit bytes
  std::int32_t exit_code = 0;  // -1 when a signal ended the command

  // The tool result: the exit line first when the code is not 0, then standard output, then
  // "stderr: " and standard error; "(no output)" when all of that is empty.
  std::string to_string() const;

  bool operator==(const BashOutput&) const = default;
};

class BashError {
 public:
  enum class Kind {
    Blocked,          // the screening refused the command; nothing ran
    ExecutionFailed,  // bash could not be started or waited for
    Stopped,          // the run was stopped while the command ran; it was ended
  };

  static BashError blocked(std::string_view reason);
  static BashError execution_failed(std::string text) {
    return BashError(Kind::ExecutionFailed, std::move(text));
  }
  static BashError stopped();

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  // "Command blocked: …", "Execution failed: …" or "Command stopped: …".
  std::string display() const;

  bool operator==(const BashError&) const = default;

 private:
  BashError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

// Text of at most `limit` bytes unchanged; a longer one cut to its first `limit` bytes (never
// inside a character), then "...", a line feed and "[truncated, <bytes> total chars]".
std::string truncate_output(std::string_view text, std::size_t limit);

// The same for a text of which only a first part was kept: `total_bytes` is the length of the
// whole text.
std::string truncate_output(std::string_view kept, std::size_t total_bytes, std::size_t limit);

}  // namespace bash
