// The body of one model call, posted to the backend's model proxy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/messages.h"
#include "core/json.h"

namespace api {

struct CacheControl {
  std::string type;  // "ephemeral"
  bool operator==(const CacheControl&) const = default;
};

struct SystemBlock {
  std::string type;  // "text"
  std::string text;
  std::optional<CacheControl> cache_control;  // present: the end of a cacheable prefix
  bool operator==(const SystemBlock&) const = default;
};

struct ThinkingConfig {
  std::string type;  // "enabled"
  std::uint32_t budget_tokens = 0;
  bool operator==(const ThinkingConfig&) const = default;
};

struct ContextManagement {
  std::vector<core::Json> edits;  // dynamic values: written with sorted keys
  bool operator==(const ContextManagement&) const = default;
};

struct ApiRequest {
  std::string model;
  std::uint32_t max_tokens = 0;
  std::vector<SystemBlock> system;
  std::vector<core::Json> tools;  // tool definitions as the catalogue built them
  std::vector<Message> messages;
  bool stream = false;
  ThinkingConfig thinking;
  ContextManagement context_management;
};

// The two context edits every model call sends: keep the thinking of the last two turns, and
// clear old tool uses once the input passes 80000 tokens (never those of the web tools).
ContextManagement default_context_management();

core::OrderedJson to_ordered_json(const ApiRequest& request);
// The exact request body: compact, members in declared order.
std::string to_json_text(const ApiRequest& request);

}  // namespace api
