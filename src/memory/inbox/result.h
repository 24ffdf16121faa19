// Result files: one pretty-printed JSON object per finished task in the account's outbox.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/error.h"
#include "inbox/paths.h"

namespace inbox {

inline constexpr std::string_view kInvalidTaskIdError = "invalid task id";
inline constexpr std::string_view kTooManyResultsError = "too many results with this name";
inline constexpr std::string_view kInterruptedSummary =
    "Marrowlight Computer closed before this task finished, so it was not run again. Send it "
    "again if it still needs doing.";

struct TaskResult {
  std::string outcome;
  std::optional<std::string> reason;
  std::string summary;
  std::optional<std::string> conversation_id;
};

// The result file's text: "taskId", "outcome", "reason", "summary", "conversationId",
// "finishedAtMs", two-space indentation, no line end after the closing brace.
std::string result_text(std::string_view task_id, const TaskResult& result,
                        std::uint64_t finished_at_ms);

// Writes the result of `task_id` into the outbox under the first free name of id.json,
// id-1.json … id-99.json, then removes the task's processing files. The text is written to a
// hidden file first and only then linked under its final name, so a failed write never leaves
// a partial result where readers look.
core::Result<std::filesystem::path> write_result(const InboxPaths& paths, std::string_view task_id,
                                                 const TaskResult& result,
                                                 core::Clock& clock = core::real_clock());

// Answers every task file left in the processing folder by an earlier process as interrupted,
// and deletes files there whose stem is not a task id.
void fail_interrupted(const InboxPaths& paths, core::Clock& clock = core::real_clock());

// Whole milliseconds since the Unix epoch; 0 before it.
std::uint64_t unix_millis(core::Clock& clock);

}  // namespace inbox
