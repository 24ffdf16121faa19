// The computer tool's long texts, pasted the way the focused app takes a paste: most apps with
// ctrl+v, terminals with their own chord, and terminals that paste with no chord typed into.
#pragma once

#include <memory>

#include "clipboard/paste.h"
#include "computer/control.h"
#include "platform/clipboard.h"
#include "platform/workspace.h"

namespace clipboard {

// The paste the program gives the computer tool: through `board`, the user's copy put back
// afterwards; the way chosen by the app of `workspace`'s front window. `abandoned` ends the wait
// for the app's read (a stopped run).
computer::PasteHook computer_paste(std::shared_ptr<platform::Clipboard> board,
                                   std::shared_ptr<platform::Workspace> workspace,
                                   Abandoned abandoned = {});

}  // namespace clipboard
