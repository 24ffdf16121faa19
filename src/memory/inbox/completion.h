// The bodies of the inbox commands that finish a task in flight.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/error.h"
#include "inbox/state.h"

namespace inbox {

inline constexpr std::string_view kInvalidInboxTaskIdError = "Invalid inbox task id";
inline constexpr std::string_view kNoSuchInboxTaskError = "No inbox task is running with that id";
// Added to a result's summary when the conversation's latest changes could not be saved; {} is the
// save's error.
inline constexpr std::string_view kNotSavedNote =
    "Not saved: the latest changes of this conversation could not be written to the history ({}).";

struct Completion {
  std::string task_id;
  std::string outcome;
  std::optional<std::string> reason;
  std::string summary;
  std::optional<std::string> conversation_id;
};

// The front end has set up its listeners: from now on tasks may be handed over, and a task that
// a previous page left in flight is answered as interrupted.
void inbox_listener_ready(InboxState& state, core::Clock& clock = core::real_clock());

// Writes the result of the task in flight with this id into the outbox of the account that
// claimed it. The outcome is the run's as given; when the conversation's last save failed, the
// summary ends with a sentence saying what was not saved (the record keeps its members).
core::Result<void> complete_inbox_task(InboxState& state, const Completion& completion,
                                       core::Clock& clock = core::real_clock());

}  // namespace inbox
