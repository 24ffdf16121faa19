// The history operations of the front end on the process-wide conversations database: list,
// search, delete, import, create, the synced count and the voice flag.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "storage/conversation.h"

namespace storage {

core::Result<std::vector<ConversationMeta>> list_conversations(std::int64_t limit,
                                                               std::int64_t offset);
core::Result<std::vector<ConversationMeta>> search_conversations(std::string_view query,
                                                                 std::int64_t limit);
core::Result<void> delete_conversation(std::string_view id);
core::Result<bool> import_conversation(std::string_view id, std::string_view title,
                                       std::string_view model, std::string_view mode,
                                       const std::vector<core::Json>& messages,
                                       std::int64_t created_at, std::int64_t updated_at);
core::Result<std::string> create_conversation(std::string_view title, std::string_view model,
                                              std::string_view mode);
core::Result<void> set_conversation_synced_count(std::string_view id, std::uint32_t count);
core::Result<void> set_conversation_voice_mode(std::string_view id, bool voice_mode);

}  // namespace storage
