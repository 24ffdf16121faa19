// The front end's commands on the conversation history.
#pragma once

#include "bridge/command_registry.h"

namespace storage {

// Registers list_conversations, search_conversations, load_conversation, save_conversation,
// create_conversation, import_conversation, delete_conversation, set_conversation_synced_count
// and set_conversation_voice_mode, each answered on the delivering thread.
void register_history_commands(bridge::CommandRegistry& registry);

}  // namespace storage
