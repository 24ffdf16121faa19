/*
 * Turns a task's outcome into a JSON file in the outbox and clears the claimed file from
 * processing. write_result checks the id, ensures the folders, writes a hidden file, links it
 * under a free name and only then removes the processing files. fail_interrupted sends leftovers
 * down the same path, so a task whose result could not be written keeps its processing file.
 */
#include "inbox/result.h"

#include <unistd.h>

#include <cerrno>

#include "core/file.h"
#include "core/json.h"
#include "core/text.h"
#include "inbox/task_file.h"

namespace inbox {
namespace fs = std::filesystem;

namespace {

constexpr int kMaxResultSuffix = 99;

core::Error os_error(int err) {
  return core::Error(std::error_code(err, std::generic_category()).message());
}

// For id a-5, suffix 0 gives a-5.json and suffix 2 gives a-5-2.json.
std::string result_file_name(std::string_view task_id, int suffix) {
  std::string name(task_id);
  if (suffix > 0) name += "-" + std::to_string(suffix);
  return name + ".json";
}

// Matches on the stem, so a-5.md and a-5.json both go for id a-5. Errors are ignored: the result
// is already written by then.
void remove_processing_files(const fs::path& processing, std::string_view task_id) {
  std::error_code ec;
  for (fs::directory_iterator it(processing, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string stem = it->path().stem().native();
    if (stem == task_id && core::is_valid_utf8(stem)) ::unlink(it->path().c_str());
  }
}

}  // namespace

std::uint64_t unix_millis(core::Clock& clock) {
  auto since_epoch = clock.system_now().time_since_epoch();
  // A negative count would become a huge number in the cast to unsigned.
  if (since_epoch.count() < 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

std::string result_text(std::string_view task_id, const TaskResult& result,
                        std::uint64_t finished_at_ms) {
  core::OrderedJson object = core::OrderedJson::object();
  object["taskId"] = std::string(task_id);
  object["outcome"] = result.outcome;
  // A default-made value is JSON null, so the key is written even without a reason.
  object["reason"] = result.reason ? core::OrderedJson(*result.reason) : core::OrderedJson();
  object["summary"] = result.summary;
  object["conversationId"] =
      result.conversation_id ? core::OrderedJson(*result.conversation_id) : core::OrderedJson();
  object["finishedAtMs"] = finished_at_ms;
  return core::to_pretty_json_text(object, 2);
}

core::Result<fs::path> write_result(const InboxPaths& paths, std::string_view task_id,
                                    const TaskResult& result, core::Clock& clock) {
  // The id becomes part of file names; this check keeps slashes and dots out before a path is
  // built from it.
  if (!is_valid_task_id(task_id)) return core::fail(std::string(kInvalidTaskIdError));
  if (auto ec = paths.ensure()) return core::fail(ec.message());

  const std::string text = result_text(task_id, result, unix_millis(clock));
  // The hidden file goes into the outbox itself because a hard link cannot cross file systems.
  auto temp = core::write_private_temp(paths.outbox, "." + std::string(task_id) + ".tmp-", text);
  if (!temp) return std::unexpected(temp.error());

  // Linking fails when the name exists, which makes taking a name exclusive between writers.
  std::optional<fs::path> written;
  std::optional<core::Error> failure;
  // Tries up to 100 names. A taken name moves on to the next suffix, while another error ends the
  // loop at once.
  for (int suffix = 0; suffix <= kMaxResultSuffix && !written && !failure; ++suffix) {
    fs::path target = paths.outbox / result_file_name(task_id, suffix);
    if (::link(temp->c_str(), target.c_str()) == 0) {
      written = std::move(target);
    } else if (errno != EEXIST) {
      failure = os_error(errno);
    }
  }
  ::unlink(temp->c_str());
  if (failure) return std::unexpected(*failure);
  if (!written) return core::fail(std::string(kTooManyResultsError));

  remove_processing_files(paths.processing, task_id);
  return *written;
}

void fail_interrupted(const InboxPaths& paths, core::Clock& clock) {
  std::error_code ec;
  // Entries are collected first because write_result deletes from this folder, and a directory
  // changed during iteration may list unpredictably.
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(paths.processing, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  for (const auto& entry : entries) {
    const std::string stem = entry.stem().native();
    // write_result would refuse such a stem, so the file could never be answered and would come up
    // again at each sweep.
    if (!core::is_valid_utf8(stem) || !is_valid_task_id(stem)) {
      ::unlink(entry.c_str());
      continue;
    }
    (void)write_result(paths, stem,
                       TaskResult{.outcome = "error",
                                  .reason = "interrupted",
                                  .summary = std::string(kInterruptedSummary),
                                  .conversation_id = std::nullopt},
                       clock);
  }
}

}  // namespace inbox
