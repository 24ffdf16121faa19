// Claiming task files: the first ready file of the inbox moves (link, then delete) into the
// account's processing folder under its task id and becomes a task, or gets an "invalid" result.
#pragma once

#include <optional>
#include <string_view>

#include "core/clock.h"
#include "inbox/paths.h"
#include "inbox/task_file.h"

namespace inbox {

inline constexpr std::string_view kNoInstructionsSummary =
    "The file had no instructions I could read.";

// Claims the first ready task file (byte order of names) for the paths' account. A file is ready
// once its modification time is at least 2 whole seconds old. Files without usable instructions
// are answered as "invalid" and the search goes on; at most one task is returned.
std::optional<InboxTask> claim_next(const InboxPaths& paths,
                                    core::Clock& clock = core::real_clock());

}  // namespace inbox
