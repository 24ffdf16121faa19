// The marker that names the conversation of an active run. A run removes it at its end, so a
// marker found after a restart means the process ended mid-run and the front end can offer to
// resume that conversation.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/json.h"

namespace run_report {

inline constexpr std::string_view kRunningMarkerFile = "running_run.json";

struct InterruptedRun {
  std::string conversation_id;
  std::string title;

  bool operator==(const InterruptedRun&) const = default;
};

// {"conversationId": ..., "title": ...} in that order.
core::OrderedJson to_json(const InterruptedRun& run);
// Both members required strings; other members are ignored.
std::optional<InterruptedRun> interrupted_run_from_json(const core::Json& value);

// "running_run.json" in the current account's folder.
std::filesystem::path running_marker_path();
// "running_run.json" in the given account folder.
std::filesystem::path running_marker_path(const std::filesystem::path& account_dir);

// Writes the marker as compact JSON, replacing an earlier one. The folder is not created and a
// failure is ignored: the marker must never affect the run.
void mark_running(const std::filesystem::path& path, const InterruptedRun& run);

// Removes the marker at the end of a run; a failure is ignored.
void clear_running(const std::filesystem::path& path);

// Reads the marker once: gives the record when the file holds one, and deletes the file in every
// case, so a damaged marker is not offered again.
std::optional<InterruptedRun> take_interrupted(const std::filesystem::path& path);

}  // namespace run_report
