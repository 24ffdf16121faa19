// The token counts the model reports, per call and per turn of a conversation, with their saved
// JSON forms (snake_case members in declared order).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace api {

// The token counts the model reports for one call.
struct Usage {
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  std::uint32_t cache_creation_input_tokens = 0;
  std::uint32_t cache_read_input_tokens = 0;
  bool operator==(const Usage&) const = default;
};

struct TurnUsage {
  std::uint32_t turn_index = 0;  // position in the conversation's `turn_usage`
  Usage usage;
  std::string model;
  std::int64_t timestamp = 0;  // Unix seconds
  bool operator==(const TurnUsage&) const = default;
};

core::OrderedJson to_ordered_json(const Usage& usage);
core::OrderedJson to_ordered_json(const TurnUsage& turn);
core::OrderedJson to_ordered_json(const std::vector<TurnUsage>& turns);

std::string to_json_text(const Usage& usage);
std::string to_json_text(const std::vector<TurnUsage>& turns);

// Strict reading: unknown members ignored, duplicates and missing members refused.
core::Result<Usage> read_usage(const core::Json& value);
core::Result<TurnUsage> read_turn_usage(const core::Json& value);
core::Result<std::vector<TurnUsage>> read_turn_usages(const core::Json& value);

core::Result<Usage> parse_usage(std::string_view json_text);
core::Result<std::vector<TurnUsage>> parse_turn_usages(std::string_view json_text);

// "Usage { input_tokens: 1200, output_tokens: 85, cache_creation_input_tokens: 0,
// cache_read_input_tokens: 1100 }"
std::string debug_string(const Usage& usage);

}  // namespace api
