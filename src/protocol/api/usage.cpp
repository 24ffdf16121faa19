/*
 * Converts token counts to their saved JSON and back. Writing has two routes: the to_ordered_json
 * functions build a value tree, while the text of a whole turn list is written directly; both must
 * give the same members in the same order. Reading goes from text to a JSON value to records, each
 * level checking its own shape and handing the nested part to the next reader. Errors are returned
 * as results, with no partly filled record.
 */
#include "api/usage.h"

#include <charconv>

#include <fmt/core.h>

#include "api/json_reading.h"
#include "core/json_writer.h"

namespace api {

namespace jr = json_reading;
using core::OrderedJson;

// The order of these assignments is the order of the saved members, and the direct writer below
// repeats it.
OrderedJson to_ordered_json(const Usage& usage) {
  OrderedJson out = OrderedJson::object();
  out["input_tokens"] = usage.input_tokens;
  out["output_tokens"] = usage.output_tokens;
  out["cache_creation_input_tokens"] = usage.cache_creation_input_tokens;
  out["cache_read_input_tokens"] = usage.cache_read_input_tokens;
  return out;
}

OrderedJson to_ordered_json(const TurnUsage& turn) {
  OrderedJson out = OrderedJson::object();
  out["turn_index"] = turn.turn_index;
  out["usage"] = to_ordered_json(turn.usage);
  out["model"] = turn.model;
  out["timestamp"] = turn.timestamp;
  return out;
}

OrderedJson to_ordered_json(const std::vector<TurnUsage>& turns) {
  OrderedJson out = OrderedJson::array();
  for (const auto& turn : turns)
    out.push_back(to_ordered_json(turn));
  return out;
}

std::string to_json_text(const Usage& usage) {
  return core::to_json_text(to_ordered_json(usage));
}
// A turn's fixed parts with room for its numbers.
constexpr std::size_t kTurnRoom = 224;

// Written straight from the records, as the value writer would: saved with every step of a run.
std::string to_json_text(const std::vector<TurnUsage>& turns) {
  // Two bytes for the outer brackets; an empty list gives exactly "[]".
  std::size_t size = 2;
  // The literals below take 139 bytes per turn. Five 32-bit counts add at most 10 digits each, the
  // timestamp at most 20 characters and the quotes around the model 2, which makes 211 of the 224
  // and leaves 13 over. A new member needs kTurnRoom worked out again.
  for (const TurnUsage& turn : turns)
    size += kTurnRoom + turn.model.size();
  core::JsonWriter out(size);
  out.raw('[');
  for (std::size_t i = 0; i < turns.size(); ++i) {
    const TurnUsage& turn = turns[i];
    // The comma belongs to the opening of each turn but the first, so none is left before the
    // closing bracket.
    out.raw(i ? R"(,{"turn_index":)" : R"({"turn_index":)");
    out.number(turn.turn_index);
    out.raw(R"(,"usage":{"input_tokens":)");
    out.number(turn.usage.input_tokens);
    out.raw(R"(,"output_tokens":)");
    out.number(turn.usage.output_tokens);
    out.raw(R"(,"cache_creation_input_tokens":)");
    out.number(turn.usage.cache_creation_input_tokens);
    out.raw(R"(,"cache_read_input_tokens":)");
    out.number(turn.usage.cache_read_input_tokens);
    // The first brace closes the usage object; model and timestamp are members of the turn again.
    out.raw(R"(},"model":)");
    // The model name is the one free text in a turn, so it goes through string() and not raw().
    out.string(turn.model);
    out.raw(R"(,"timestamp":)");
    out.number(turn.timestamp);
    out.raw('}');
  }
  out.raw(']');
  return out.take();
}

core::Result<Usage> read_usage(const core::Json& value) {
  // Checked before the members are looked up, so that a wrong kind of value is reported as such
  // and not as a missing member.
  if (!value.is_object()) return core::fail(core::invalid_type_error(value, "struct Usage"));
  Usage usage;
  RECORD_TRY(usage.input_tokens, jr::require_integer<std::uint32_t>(value, "input_tokens"));
  RECORD_TRY(usage.output_tokens, jr::require_integer<std::uint32_t>(value, "output_tokens"));
  RECORD_TRY(usage.cache_creation_input_tokens,
             jr::optional_integer<std::uint32_t>(value, "cache_creation_input_tokens"));
  RECORD_TRY(usage.cache_read_input_tokens,
             jr::optional_integer<std::uint32_t>(value, "cache_read_input_tokens"));
  return usage;
}

core::Result<TurnUsage> read_turn_usage(const core::Json& value) {
  if (!value.is_object()) return core::fail(core::invalid_type_error(value, "struct TurnUsage"));
  TurnUsage turn;
  RECORD_TRY(turn.turn_index, jr::require_integer<std::uint32_t>(value, "turn_index"));
  // A pointer, so the nested object is read in place; it is used only while value is alive.
  const core::Json* usage = nullptr;
  RECORD_TRY(usage, jr::require(value, "usage"));
  RECORD_TRY(turn.usage, read_usage(*usage));
  RECORD_TRY(turn.model, jr::require_string(value, "model"));
  RECORD_TRY(turn.timestamp, jr::require_integer<std::int64_t>(value, "timestamp"));
  return turn;
}

// One entry that cannot be read fails the whole list; the turns read before it are dropped. An
// empty array gives an empty list.
core::Result<std::vector<TurnUsage>> read_turn_usages(const core::Json& value) {
  if (!value.is_array()) return core::fail(core::invalid_type_error(value, "a sequence"));
  std::vector<TurnUsage> turns;
  turns.reserve(value.size());
  for (const auto& entry : value) {
    TurnUsage turn;
    RECORD_TRY(turn, read_turn_usage(entry));
    turns.push_back(std::move(turn));
  }
  return turns;
}

// Text that is not JSON and JSON of the wrong shape both come back through the same error type.
core::Result<Usage> parse_usage(std::string_view json_text) {
  auto value = core::parse_json(json_text);
  if (!value) return std::unexpected(value.error());
  return read_usage(*value);
}

core::Result<std::vector<TurnUsage>> parse_turn_usages(std::string_view json_text) {
  auto value = core::parse_json(json_text);
  if (!value) return std::unexpected(value.error());
  return read_turn_usages(*value);
}

// The doubled braces in the format string print as single ones.
std::string debug_string(const Usage& u) {
  return fmt::format(
      "Usage {{ input_tokens: {}, output_tokens: {}, cache_creation_input_tokens: {}, "
      "cache_read_input_tokens: {} }}",
      u.input_tokens, u.output_tokens, u.cache_creation_input_tokens, u.cache_read_input_tokens);
}

}  // namespace api
