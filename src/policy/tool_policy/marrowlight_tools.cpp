/*
 * Rates workspace tools by looking up their names in a table of groups, where the tools of a group
 * share one risk record. One tool is handled before the lookup because its rating depends on its
 * input. The summary is built from the name and recipient alone and plays no part in the rating.
 */
#include "tool_policy/marrowlight_tools.h"

#include <string>

#include "core/text.h"
#include "tool_policy/summary_text.h"

namespace tool_policy {
namespace {

using S = Sensitivity;

// All names in a group get the same risk, sensitivities and reversibility; a tool that differs in
// any of these needs another group.
struct Group {
  Risk risk;
  std::vector<Sensitivity> sensitive;
  bool reversible;
  std::vector<std::string_view> names;
};

const std::vector<Group>& groups() {
  // Built once on first use and kept until the program ends, so the pointers that group_of returns
  // stay valid. The names are views of string literals, which live just as long.
  static const std::vector<Group> table = {
      {Risk::read,
       {},
       true,
       {"get_template", "get_profile", "get_task", "list_memories", "list_tasks",
        "search_templates"}},
      {Risk::read,
       {S::phi},
       true,
       {"get_today",
        "get_patient",
        "search_patients",
        "get_fax",
        "get_fax_pdf",
        "list_faxes",
        "get_download_url",
        "get_scribe",
        "search_scribes",
        "list_appointments",
        "list_referrals",
        "get_session_context",
        "get_computer_thread",
        "search_computer_threads",
        "emr_search_patients",
        "emr_get_patient",
        "emr_chart_snapshot",
        "emr_list_appointments",
        "emr_list_appointment_types",
        "emr_list_providers",
        "emr_list_offices",
        "emr_search_users",
        "emr_list_letters",
        "emr_list_letter_types",
        "emr_list_generated_letters",
        "emr_list_folders",
        "emr_list_documents",
        "emr_list_waitlist",
        "emr_get_repliform",
        "emr_list_referral_orders",
        "emr_lab_groups",
        "emr_lab_tests",
        "emr_lab_results"}},
      {Risk::read, {S::billing, S::phi}, true, {"list_day_sheets", "get_day_sheet"}},
      {Risk::read, {S::phi, S::messaging}, true, {"list_inbox_items"}},
      {Risk::write,
       {},
       true,
       {"create_task", "update_task", "complete_task", "reopen_task", "create_memory", "assign_fax",
        "mark_fax_done", "set_note_emr_status"}},
      {Risk::write,
       {S::phi},
       true,
       {"create_patient", "create_patients", "import_appointments", "prechart_day", "create_scribe",
        "add_scribe_context", "link_patient_to_scribe", "generate_note", "file_fax", "upload_file",
        "undo_computer_write"}},
      {Risk::write, {S::billing, S::phi}, true, {"generate_day_sheet", "update_day_sheet_line"}},
      {Risk::write,
       {S::phi},
       false,
       {"update_patient", "split_fax", "emr_send_letter", "emr_upload_document",
        "emr_prechart_day"}},
      {Risk::communicate, {S::phi, S::messaging}, false, {"send_fax"}},
  };
  return table;
}

ToolMeta record(const Group& group) {
  return ToolMeta::make(group.sensitive, group.reversible, false, Scope::marrowlight, group.risk);
}

// Searches the groups in table order and returns the first that lists the exact name, so a name
// entered twice would take the rating of the earlier group.
const Group* group_of(std::string_view name) {
  for (const auto& group : groups())
    for (std::string_view listed : group.names)
      if (listed == name) return &group;
  return nullptr;
}

ToolMeta meta_of(std::string_view name, const core::Json& input) {
  if (name == "fulfill_inbox_item") {
    // Done outside the workspace: only recorded there. Otherwise the workspace sends it.
    bool externally = false;
    if (input.is_object()) {
      auto found = input.find("externally");
      // Only the boolean true counts. A missing field, false or the text "true" keeps the graver
      // rating, that of a message being sent.
      externally = found != input.end() && found->is_boolean() && found->get<bool>();
    }
    return externally ? ToolMeta::make({S::phi}, true, false, Scope::marrowlight, Risk::write)
                      : ToolMeta::make({S::phi, S::messaging}, false, false, Scope::marrowlight,
                                       Risk::communicate);
  }
  if (const Group* group = group_of(name)) return record(*group);
  // A name absent from the table is rated as a write that cannot be undone, so a new reading tool
  // must be added to a reading group to be treated as one.
  return ToolMeta::make({}, false, false, Scope::marrowlight, Risk::write);
}

std::string summary_of(std::string_view name, const core::Json& input) {
  std::string words(name);
  for (char& c : words)
    if (c == '_') c = ' ';
  std::string out;
  if (!words.empty()) {
    std::size_t pos = 0;
    // Moves pos past the first whole character, so a character of several bytes is not split when
    // it is raised to upper case. "send_fax" becomes "Send fax". The check for an empty name
    // guards a call whose tool name was the bare prefix.
    core::next_scalar(words, pos);
    out = core::to_upper(std::string_view(words).substr(0, pos)) + words.substr(pos);
  }
  if (input.is_object()) {
    auto to = input.find("to");
    if (to != input.end() && to->is_string()) out += " to " + shorten(to->get<std::string>());
  }
  return out;
}

}  // namespace

Classified classify_marrowlight(std::string_view name, const core::Json& input) {
  return Classified{meta_of(name, input), summary_of(name, input)};
}

bool is_read_only_marrowlight_tool(std::string_view name) {
  // A null input is enough: the one tool whose rating looks at the input is a write or a
  // communication in either case, never a read. Moving a tool in or out of a reading group changes
  // this answer too.
  return meta_of(name, core::Json()).risk == Risk::read;
}

}  // namespace tool_policy
