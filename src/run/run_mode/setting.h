// The per-account choice of run mode, kept in the file "run-mode" of the account folder.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "api/mode.h"
#include "bridge/event_sink.h"

namespace run_mode {

inline constexpr std::string_view kRunModeFile = "run-mode";

// The mode in a file's text once trimmed of white space: "browser" or "computer", none for an empty
// text; an error (a reason quoting none of the text) for anything else.
std::expected<std::optional<api::AgentMode>, std::string> read_mode_text(std::string_view text);

// The mode a file holds: Computer for an empty or missing file, and for a file that cannot be used
// (unreadable, over the settings bound, no mode), which is then named once in the log.
api::AgentMode read_mode_file(const std::filesystem::path& path);

// Writes the mode's text, without a line break, as the whole file; creates missing folders.
// Gives the operating system's error text on failure.
std::expected<void, std::string> write_mode_file(const std::filesystem::path& path,
                                                 api::AgentMode mode);

// Managed state: the mode of the current account and where it is stored. The two members have
// their own locks, held only for a copy or an assignment and never together.
class RunModeSetting {
 public:
  RunModeSetting() = default;

  api::AgentMode current() const;
  std::filesystem::path path() const;

  // Points the setting at "run-mode" in `account_dir` and reads the mode stored there. Called at
  // start-up and whenever the current account is set or cleared.
  void rescope(const std::filesystem::path& account_dir);

  // Changes the in-memory mode only; callers write the file first.
  void set_current(api::AgentMode mode);

 private:
  mutable std::mutex mode_mutex_;
  api::AgentMode mode_ = api::AgentMode::Computer;
  mutable std::mutex path_mutex_;
  std::filesystem::path path_;
};

inline constexpr std::string_view kRunModeChangedEvent = "agent:run-mode-changed";

// Writes the new mode to the setting's file, then adopts it and emits "agent:run-mode-changed"
// with the mode's text. A failure to create the folder or write the file is returned as the
// system's error text; the mode in memory then stays and no event is sent.
std::expected<void, std::string> set_run_mode(api::AgentMode mode, RunModeSetting& setting,
                                              bridge::EventSink& events);

}  // namespace run_mode
