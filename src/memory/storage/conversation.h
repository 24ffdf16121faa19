// The saved form of a conversation and its token accounting (the counts themselves are the
// protocol's, api/usage.h).
//
// The JSON forms use snake_case members in declared order; the database keeps `messages`,
// `turn_usage` and `run_outcome` as JSON text written and read here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/messages.h"
#include "api/usage.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"

namespace storage {

// The placeholder title of a conversation until its first user text names it.
inline constexpr std::string_view kNewConversationTitle = "New Conversation";

// How the last run in a conversation ended.
struct RunOutcomeRecord {
  std::string outcome;  // completed, partial, blocked, needs_user, stopped, step_limit, error
  std::optional<std::string> reason;
  std::string summary;
  bool operator==(const RunOutcomeRecord&) const = default;
};

struct Conversation {
  std::string id;
  std::string title;
  std::int64_t created_at = 0;  // Unix seconds
  std::int64_t updated_at = 0;
  std::string model;
  std::string mode;  // "computer" or "browser"
  std::vector<api::Message> messages;
  std::vector<api::TurnUsage> turn_usage;
  // Token totals are kept in 64 bits: long conversations pass 2^32 input tokens, and the stored
  // column is a 64-bit INTEGER. They saturate rather than wrap.
  std::uint64_t total_input_tokens = 0;
  std::uint64_t total_output_tokens = 0;
  bool voice_mode = false;
  std::optional<RunOutcomeRecord> run_outcome;
  std::uint32_t synced_count = 0;  // messages the front end already uploaded

  // A fresh conversation created and updated now, with nothing in it.
  static Conversation create(std::string id, std::string title, std::string model, std::string mode,
                             const core::Clock& clock = core::real_clock());

  // Appends the message and marks the conversation updated now.
  void add_message(api::Message message, const core::Clock& clock = core::real_clock());
  // Records one model call; cache reads count in full towards the input total. Leaves
  // `updated_at` alone.
  void add_usage(const api::Usage& usage, std::string_view model,
                 const core::Clock& clock = core::real_clock());
  // Names an untitled conversation after its first user text: up to 50 characters, trimmed, with
  // "..." when cut. A title once set is never replaced.
  void auto_title();

  bool operator==(const Conversation&) const = default;
};

// One row of the history list.
struct ConversationMeta {
  std::string id;
  std::string title;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::string model;
  std::string mode;
  std::uint32_t message_count = 0;
  std::uint64_t total_input_tokens = 0;
  std::uint64_t total_output_tokens = 0;
  std::uint32_t synced_count = 0;
  bool operator==(const ConversationMeta&) const = default;
};

// Unix seconds of the clock's wall time; 0 for any time before 1970.
std::int64_t unix_seconds(const core::Clock& clock);

// --- writing -----------------------------------------------------------------------------------

core::OrderedJson to_ordered_json(const RunOutcomeRecord& outcome);
core::OrderedJson to_ordered_json(const Conversation& conversation);
core::OrderedJson to_ordered_json(const ConversationMeta& meta);

std::string to_json_text(const RunOutcomeRecord& outcome);
std::string to_json_text(const Conversation& conversation);
std::string to_json_text(const ConversationMeta& meta);

// --- strict reading (unknown members ignored, duplicates and missing members refused) ---------

core::Result<RunOutcomeRecord> read_run_outcome(const core::Json& value);
core::Result<Conversation> read_conversation(const core::Json& value);

core::Result<RunOutcomeRecord> parse_run_outcome(std::string_view json_text);
core::Result<Conversation> parse_conversation(std::string_view json_text);

}  // namespace storage
