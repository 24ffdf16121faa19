// The front end's commands on the conversation history.
#pragma once

#include <memory>

#include "bridge/command_registry.h"
#include "storage/database.h"

namespace storage {

// Registers list_conversations, search_conversations, load_conversation, save_conversation,
// create_conversation, import_conversation, delete_conversation, set_conversation_synced_count
// and set_conversation_voice_mode on `database`, as serial commands: never on the main thread,
// one at a time in the order delivered. With no database every one answers "db not
// initialized".
void register_history_commands(bridge::CommandRegistry& registry,
                               std::shared_ptr<Database> database);

}  // namespace storage
