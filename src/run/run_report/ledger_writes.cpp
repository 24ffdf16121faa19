/*
 * Turns one workspace tool call into the records of what it wrote, each with a readable label and,
 * where the id is certain, an undo. workspace_writes strips the prefix, drops tools that only read
 * and parses the result once. Batch creation then yields one record per created entry, while other
 * tools yield a single record whose label comes from the input and whose undo comes from the
 * result. Success is not checked here, so callers must pass successful calls only.
 */
#include "run_report/ledger_writes.h"

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "core/dynamic_json.h"
#include "run_report/summary.h"
#include "tool_policy/marrowlight_tools.h"
#include "ui_snapshot/text.h"

namespace run_report {
namespace {

// Input members that name what a call wrote, in order of preference.
constexpr std::array<std::string_view, 6> kLabelMembers = {"label",       "title",   "name",
                                                           "patientName", "content", "to"};

// Tools whose created record can be undone, with the result member that holds the record.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kUndoableTools = {{
    {"create_patient", "patient"},
    {"create_task", "task"},
    {"create_memory", "memory"},
}};

// A non-object, a missing member and a member of another type all give nullopt, so callers can
// pass JSON they have not checked.
std::optional<std::string> string_member(const core::Json& object, std::string_view name) {
  if (!object.is_object()) return std::nullopt;
  auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::vector<WriteRecord> created_patients(const core::Json& result) {
  std::vector<WriteRecord> writes;
  if (!result.is_object()) return writes;
  auto results = result.find("results");
  if (results == result.end() || !results->is_array()) return writes;
  for (const core::Json& entry : *results) {
    // A missing or non-string status is nullopt, which compares unequal to "created", so such
    // entries are skipped too.
    if (string_member(entry, "status") != "created") continue;
    WriteRecord write{
        "create_patient", "Created patient " + string_member(entry, "label").value_or(""), {}};
    // Without a string patientId the write is still listed, but it cannot be undone.
    if (std::optional<std::string> id = string_member(entry, "patientId"))
      write.undo = Undo{"create_patient", *id};
    writes.push_back(std::move(write));
  }
  return writes;
}

std::string write_label(std::string_view short_name, const core::Json& input) {
  std::string label = humanize(short_name);
  for (std::string_view member : kLabelMembers) {
    std::optional<std::string> value = string_member(input, member);
    // The first member holding a string decides, even if cleaning leaves nothing of it. A numeric
    // "title" is passed over in favour of a string "name", but a "title" that cleans to nothing
    // ends the search with the bare tool name.
    if (!value) continue;
    std::string cleaned = ui_snapshot::clean_text(*value, kWriteLabelChars);
    if (!cleaned.empty()) label += ": " + cleaned;
    break;
  }
  return label;
}

// The created record's id when the result names exactly one: the entity's "id" and the result's
// own "id" must agree when both are there.
std::optional<Undo> undo_of(std::string_view short_name, const std::optional<core::Json>& result) {
  for (const auto& [tool, entity_member] : kUndoableTools) {
    if (tool != short_name) continue;
    if (!result || !result->is_object()) return std::nullopt;
    std::optional<std::string> entity_id;
    if (auto entity = result->find(entity_member); entity != result->end())
      entity_id = string_member(*entity, "id");
    std::optional<std::string> own_id = string_member(*result, "id");
    // Two different ids, say "7" in the entity and "9" beside it, leave it open which record was
    // created, so no undo is offered.
    if (entity_id && own_id && *entity_id != *own_id) return std::nullopt;
    std::optional<std::string> id = entity_id ? entity_id : own_id;
    if (!id) return std::nullopt;
    return Undo{std::string(short_name), *id};
  }
  return std::nullopt;
}

}  // namespace

std::vector<WriteRecord> workspace_writes(std::string_view tool_name, const core::Json& input,
                                          std::string_view result_text) {
  if (!tool_name.starts_with(kWorkspaceToolPrefix)) return {};
  std::string_view short_name = tool_name.substr(kWorkspaceToolPrefix.size());
  if (short_name.empty() || short_name == "undo_computer_write") return {};
  // The risk is asked for with a default JSON value and not with this call's input, so the answer
  // depends on the tool name alone.
  if (tool_policy::classify_marrowlight(short_name, core::Json()).meta.risk ==
      tool_policy::Risk::read)
    return {};

  std::optional<core::Json> result;
  // A result that does not parse leaves `result` empty: an ordinary write is then reported without
  // an undo, and create_patients reports nothing.
  if (auto parsed = core::parse_dynamic_json(result_text)) result = std::move(*parsed);

  if (short_name == "create_patients")
    return result ? created_patients(*result) : std::vector<WriteRecord>{};

  return {WriteRecord{std::string(short_name), write_label(short_name, input),
                      undo_of(short_name, result)}};
}

}  // namespace run_report
