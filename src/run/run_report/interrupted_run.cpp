/*
 * Keeps a small JSON marker on disk for as long as a run is active. mark_running writes it and
 * clear_running deletes it; if the process ends in between, take_interrupted finds it later, turns
 * it back into a record and deletes it. Failures to write or delete are swallowed, while an
 * unusable marker is logged.
 */
#include "run_report/interrupted_run.h"

#include <system_error>

#include "core/file.h"
#include "core/log.h"
#include "core/settings_file.h"
#include "data_dirs/account.h"

namespace run_report {

core::OrderedJson to_json(const InterruptedRun& run) {
  core::OrderedJson out = core::OrderedJson::object();
  out["conversationId"] = run.conversation_id;
  out["title"] = run.title;
  return out;
}

std::optional<InterruptedRun> interrupted_run_from_json(const core::Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto id = value.find("conversationId");
  auto title = value.find("title");
  // The end test must come first, since the iterator is dereferenced next. A numeric id such as 7
  // is rejected, not converted.
  if (id == value.end() || !id->is_string()) return std::nullopt;
  if (title == value.end() || !title->is_string()) return std::nullopt;
  return InterruptedRun{id->get<std::string>(), title->get<std::string>()};
}

std::filesystem::path running_marker_path() {
  return running_marker_path(data_dirs::scoped_dir());
}

std::filesystem::path running_marker_path(const std::filesystem::path& account_dir) {
  return account_dir / kRunningMarkerFile;
}

void mark_running(const std::filesystem::path& path, const InterruptedRun& run) {
  std::string text = core::to_json_text(to_json(run));
  (void)core::overwrite_private_file(path, text);
}

void clear_running(const std::filesystem::path& path) {
  // Passing an error code selects the overload of remove that reports failures there instead of
  // throwing.
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

std::optional<InterruptedRun> take_interrupted(const std::filesystem::path& path) {
  std::optional<InterruptedRun> result;
  std::string problem;
  // There are three outcomes: a read error sets the problem, an empty inner optional leaves both
  // result and problem empty so nothing is logged, and text goes on to be parsed.
  if (auto text = core::read_settings_file(path); !text) {
    problem = text.error();
  } else if (*text) {
    if (auto parsed = core::parse_json(**text); !parsed) {
      problem = core::json_problem(parsed.error());
    } else if (result = interrupted_run_from_json(*parsed); !result) {
      problem = "not a conversation id and title";
    }
  }
  // The marker is read once either way; a damaged one is not offered again, and the log keeps why.
  if (!problem.empty())
    core::log("run_report",
              "{} cannot be used ({}); no interrupted run is offered, and the file is "
              "removed",
              path.filename().string(), problem);
  clear_running(path);
  return result;
}

}  // namespace run_report
