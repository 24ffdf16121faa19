/*
 * Keeps a conversation's record up to date and converts it to and from JSON. create, add_message
 * and add_usage fill the record and take their times from the clock passed in, while auto_title
 * derives a title from the messages. The to_ordered_json functions set the names and order of the
 * members, and the read functions look for the same names, so a renamed member has to change on
 * both sides. The parse functions put a JSON parse in front of the readers.
 */
#include "storage/conversation.h"

#include <limits>

#include "api/json_reading.h"
#include "core/json_writer.h"
#include "core/text.h"

namespace storage {
namespace {

namespace jr = api::json_reading;
using core::OrderedJson;

// The three dots are not counted, so a cut title can be 53 long.
constexpr std::size_t kTitleLength = 50;

// Adds without going past the largest signed 64-bit value, the same bound that require_total
// accepts. The inner min keeps the subtraction from wrapping when total is already above it. With
// total 10 below the bound, adding 4 gives the bound minus 6, and adding 25 gives the bound
// itself.
std::uint64_t saturating_add(std::uint64_t total, std::uint64_t amount) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return amount > kMax - std::min(total, kMax) ? kMax : total + amount;
}

// A token total: unsigned, and small enough for the signed 64-bit column that stores it.
core::Result<std::uint64_t> require_total(const core::Json& object, std::string_view key) {
  auto member = jr::require(object, key);
  if (!member) return std::unexpected(member.error());
  auto value = jr::as_integer<std::uint64_t>(**member);
  if (!value) return value;
  // An unsigned 64-bit integer reaches 2^64 - 1, so its upper half has to be refused here: 2^63 -
  // 1 passes and 2^63 fails.
  if (*value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return core::fail("invalid value: " + core::describe_json_value(**member) +
                      ", expected a token total below 2^63");
  }
  return value;
}

// An optional text: a missing member and null both mean absent.
core::Result<std::optional<std::string>> optional_string(const core::Json& object,
                                                         std::string_view key) {
  const core::Json* member = jr::find(object, key);
  if (!member || member->is_null()) return std::optional<std::string>();
  // A member that is present but holds another type is an error, not an absent text.
  auto text = jr::as_string(*member);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

// Parse errors and reader errors come back through the same result. T cannot be deduced from the
// reader, so callers name it. The parsed value dies when this returns, so what the reader gives
// back must not point into it.
template <class T, class Reader>
core::Result<T> parse_with(std::string_view json_text, Reader reader) {
  auto value = core::parse_json(json_text);
  if (!value) return std::unexpected(value.error());
  return reader(*value);
}

}  // namespace

std::int64_t unix_seconds(const core::Clock& clock) {
  const auto since_epoch = clock.system_now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  // Times before 1970 become 0. The cast drops fractions toward zero, so half a second before the
  // epoch gives 0 too.
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

Conversation Conversation::create(std::string id, std::string title, std::string model,
                                  std::string mode, const core::Clock& clock) {
  Conversation conversation;
  conversation.id = std::move(id);
  conversation.title = std::move(title);
  // One clock reading serves both fields, so a new conversation starts with equal times.
  conversation.created_at = conversation.updated_at = unix_seconds(clock);
  conversation.model = std::move(model);
  conversation.mode = std::move(mode);
  return conversation;
}

void Conversation::add_message(api::Message message, const core::Clock& clock) {
  messages.push_back(std::move(message));
  updated_at = unix_seconds(clock);
}

// Appends one entry to turn_usage and adds its tokens to the totals. Unlike add_message, it leaves
// updated_at alone.
void Conversation::add_usage(const api::Usage& usage, std::string_view call_model,
                             const core::Clock& clock) {
  // The first value is the list's size before the push, so entries are numbered from 0 and the
  // third gets 2.
  turn_usage.push_back(api::TurnUsage{static_cast<std::uint32_t>(turn_usage.size()), usage,
                                      std::string(call_model), unix_seconds(clock)});
  // Widening the first operand makes the whole sum 64-bit. Cache tokens count as input: 100 input,
  // 20 cache creation and 300 cache read tokens add 420 to the total.
  const std::uint64_t input = std::uint64_t{usage.input_tokens} +
                              usage.cache_creation_input_tokens + usage.cache_read_input_tokens;
  total_input_tokens = saturating_add(total_input_tokens, input);
  total_output_tokens = saturating_add(total_output_tokens, usage.output_tokens);
}

void Conversation::auto_title() {
  // A title that is neither empty nor the placeholder is kept, so repeated calls do not overwrite
  // it.
  if (!title.empty() && title != kNewConversationTitle) return;
  for (const auto& message : messages) {
    if (message.role != "user") continue;
    for (const auto& block : message.content) {
      const auto* text = block.get_if<api::ContentBlock::Text>();
      // Blocks of other kinds are passed over, and so are user messages without a text block; the
      // first text block found ends the search.
      if (!text) continue;
      // Cut first, then trim: white space before the cut never sits in front of the dots.
      const std::string_view head = core::take_scalars(text->text, kTitleLength);
      std::string next(core::trim(head));
      // Compares the sizes before trimming, so the dots appear only when the cut dropped
      // something. A text of 60 letters gives 50 and the dots; one of exactly 50 gets none.
      if (head.size() < text->text.size()) next += "...";
      title = std::move(next);
      return;
    }
  }
}

// --- writing ---------------------------------------------------------------------------------

OrderedJson to_ordered_json(const RunOutcomeRecord& outcome) {
  OrderedJson out = OrderedJson::object();
  out["outcome"] = outcome.outcome;
  // An absent reason is written as null, while a conversation without a run outcome omits that
  // member.
  out["reason"] = outcome.reason ? OrderedJson(*outcome.reason) : OrderedJson(nullptr);
  out["summary"] = outcome.summary;
  return out;
}

OrderedJson to_ordered_json(const Conversation& c) {
  OrderedJson out = OrderedJson::object();
  out["id"] = c.id;
  out["title"] = c.title;
  out["created_at"] = c.created_at;
  out["updated_at"] = c.updated_at;
  out["model"] = c.model;
  out["mode"] = c.mode;
  out["messages"] = api::to_ordered_json(c.messages);
  out["turn_usage"] = api::to_ordered_json(c.turn_usage);
  out["total_input_tokens"] = c.total_input_tokens;
  out["total_output_tokens"] = c.total_output_tokens;
  out["voice_mode"] = c.voice_mode;
  // Left out entirely when there is none, never null.
  if (c.run_outcome) out["run_outcome"] = to_ordered_json(*c.run_outcome);
  out["synced_count"] = c.synced_count;
  return out;
}

// The short form carries message_count in place of the messages and leaves out turn_usage,
// voice_mode and run_outcome.
OrderedJson to_ordered_json(const ConversationMeta& m) {
  OrderedJson out = OrderedJson::object();
  out["id"] = m.id;
  out["title"] = m.title;
  out["created_at"] = m.created_at;
  out["updated_at"] = m.updated_at;
  out["model"] = m.model;
  out["mode"] = m.mode;
  out["message_count"] = m.message_count;
  out["total_input_tokens"] = m.total_input_tokens;
  out["total_output_tokens"] = m.total_output_tokens;
  out["synced_count"] = m.synced_count;
  return out;
}

// Written straight from the record, as the value writer would: stored with the run's last save.
std::string to_json_text(const RunOutcomeRecord& outcome) {
  // The fixed text with its quotes takes 39 bytes with a reason and 41 with null, so 64 leaves
  // some room for escapes.
  core::JsonWriter out(64 + outcome.outcome.size() + outcome.summary.size() +
                       (outcome.reason ? outcome.reason->size() : 0));
  // Names, order and the null for a missing reason are spelled out by hand and must stay in step
  // with to_ordered_json for this record.
  out.raw(R"({"outcome":)");
  out.string(outcome.outcome);
  out.raw(R"(,"reason":)");
  if (outcome.reason) {
    out.string(*outcome.reason);
  } else {
    out.raw("null");
  }
  out.raw(R"(,"summary":)");
  out.string(outcome.summary);
  out.raw('}');
  return out.take();
}
std::string to_json_text(const Conversation& conversation) {
  return core::to_json_text(to_ordered_json(conversation));
}
std::string to_json_text(const ConversationMeta& meta) {
  return core::to_json_text(to_ordered_json(meta));
}

// --- reading ---------------------------------------------------------------------------------

core::Result<RunOutcomeRecord> read_run_outcome(const core::Json& value) {
  if (!value.is_object())
    return core::fail(core::invalid_type_error(value, "struct RunOutcomeRecord"));
  const core::Json* object = &value;
  RunOutcomeRecord outcome;
  RECORD_TRY(outcome.outcome, jr::require_string(*object, "outcome"));
  RECORD_TRY(outcome.reason, optional_string(*object, "reason"));
  RECORD_TRY(outcome.summary, jr::require_string(*object, "summary"));
  return outcome;
}

core::Result<Conversation> read_conversation(const core::Json& value) {
  // Checked first because the member lookups below need an object.
  if (!value.is_object()) return core::fail(core::invalid_type_error(value, "struct Conversation"));
  const core::Json* object = &value;
  const core::Json& o = *object;
  Conversation c;
  RECORD_TRY(c.id, jr::require_string(o, "id"));
  RECORD_TRY(c.title, jr::require_string(o, "title"));
  RECORD_TRY(c.created_at, jr::require_integer<std::int64_t>(o, "created_at"));
  RECORD_TRY(c.updated_at, jr::require_integer<std::int64_t>(o, "updated_at"));
  RECORD_TRY(c.model, jr::require_string(o, "model"));
  RECORD_TRY(c.mode, jr::require_string(o, "mode"));
  // A pointer into value avoids copying the message list; value must stay alive until the read is
  // done.
  const core::Json* messages = nullptr;
  RECORD_TRY(messages, jr::require(o, "messages"));
  RECORD_TRY(c.messages, api::read_messages(*messages));
  const core::Json* turns = nullptr;
  RECORD_TRY(turns, jr::require(o, "turn_usage"));
  RECORD_TRY(c.turn_usage, api::read_turn_usages(*turns));
  RECORD_TRY(c.total_input_tokens, require_total(o, "total_input_tokens"));
  RECORD_TRY(c.total_output_tokens, require_total(o, "total_output_tokens"));
  // A record without this member keeps the default from Conversation. Null gets no special
  // treatment here, unlike run_outcome below.
  if (const core::Json* voice = jr::find(o, "voice_mode")) {
    RECORD_TRY(c.voice_mode, jr::as_bool(*voice));
  }
  // The writer omits an absent outcome, but null is accepted as absent too.
  if (const core::Json* outcome = jr::find(o, "run_outcome"); outcome && !outcome->is_null()) {
    RECORD_TRY(c.run_outcome, read_run_outcome(*outcome));
  }
  RECORD_TRY(c.synced_count, jr::optional_integer<std::uint32_t>(o, "synced_count"));
  return c;
}

core::Result<RunOutcomeRecord> parse_run_outcome(std::string_view json_text) {
  return parse_with<RunOutcomeRecord>(json_text,
                                      [](const core::Json& v) { return read_run_outcome(v); });
}
// Reads back the text that to_json_text makes from a Conversation. Malformed JSON and a record of
// the wrong shape both come back as an error.
core::Result<Conversation> parse_conversation(std::string_view json_text) {
  return parse_with<Conversation>(json_text,
                                  [](const core::Json& v) { return read_conversation(v); });
}

}  // namespace storage
