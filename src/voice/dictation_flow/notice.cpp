/*
 * Names each dictation phase for the event's listeners and builds the event's JSON text from that
 * name and an optional message.
 */
#include "dictation_flow/notice.h"

#include "core/json.h"

namespace dictation_flow {

std::string_view phase_name(Phase phase) {
  switch (phase) {
    case Phase::listening:
      return "listening";
    case Phase::processing:
      return "processing";
    case Phase::inserted:
      return "inserted";
    case Phase::copied:
      return "copied";
    case Phase::empty:
      return "empty";
    case Phase::error:
      return "error";
    case Phase::disabled:
      return "disabled";
  }
  // Reached only by a value outside the enumerators; with no default case, compilers can warn
  // about a phase left out.
  return "error";
}

std::string phase_event(Phase phase, std::optional<std::string_view> message) {
  core::OrderedJson payload;
  payload["phase"] = phase_name(phase);
  payload["message"] = message ? core::OrderedJson(*message) : core::OrderedJson(nullptr);
  return core::to_json_text(payload);
}

}  // namespace dictation_flow
