// Rating a control or a key from its words (the element vocabulary, ui_tools/labels.h): "Send to
// patient" communicates, "Delete note" destroys, "Save" writes; Return may submit, cmd+backspace
// deletes.
#pragma once

#include <string_view>

#include "tool_policy/tool_meta.h"

namespace tool_policy {

// The record of activating a control labelled `label`: destructive, communicate (a messaging or
// billing word, or a commit word) or a plain reversible write. Never asks by itself.
ToolMeta label_meta(std::string_view label, Scope scope);

// The record of pressing a key or chord: delete and cmd+backspace destroy; Return and Enter are
// writes that cannot be undone (they may submit); any other key is a reversible write.
ToolMeta keypress_meta(Scope scope, std::string_view key);

}  // namespace tool_policy
