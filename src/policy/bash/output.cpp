/*
 * Turns the result of a command run into plain text for the caller, and cuts long streams to a
 * byte limit. The error factories store a kind with its bare text, and display() adds the prefix
 * for that kind. Cutting is a separate step: to_string() prints the streams as they are stored.
 */
#include "bash/output.h"

#include "bash/screening.h"
#include "core/text.h"

namespace bash {

namespace {
constexpr std::string_view kStoppedText =
    "the run was stopped, so the command was ended before it finished";
}

std::string BashOutput::to_string() const {
  std::string text = stdout_text;
  if (!stderr_text.empty()) {
    if (!text.empty()) text += '\n';
    text += "stderr: " + stderr_text;
  }
  // The exit line goes in even when both streams are empty, so a silent failure gives "exit code:
  // 1" and not "(no output)".
  if (exit_code != 0) text = "exit code: " + std::to_string(exit_code) + "\n" + text;
  if (text.empty()) return "(no output)";
  return text;
}

BashError BashError::blocked(std::string_view reason) {
  return BashError(Kind::Blocked, blocked_explanation(reason));
}

BashError BashError::stopped() {
  return BashError(Kind::Stopped, std::string(kStoppedText));
}

std::string BashError::display() const {
  switch (kind_) {
    case Kind::Blocked:
      return "Command blocked: " + text_;
    case Kind::ExecutionFailed:
      return "Execution failed: " + text_;
    case Kind::Stopped:
      return "Command stopped: " + text_;
  }
  return text_;
}

std::string truncate_output(std::string_view text, std::size_t limit) {
  return truncate_output(text, text.size(), limit);
}

std::string truncate_output(std::string_view kept, std::size_t total_bytes, std::size_t limit) {
  // Both lengths count: 3000 bytes kept of 9000 with a limit of 5000 lose nothing here but still
  // get the marker.
  if (total_bytes <= limit && kept.size() <= limit) return std::string(kept);
  std::string out(core::take_bytes(kept, limit));
  out += "...\n[truncated, " + std::to_string(total_bytes) + " total chars]";
  return out;
}

}  // namespace bash
