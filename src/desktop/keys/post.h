// Delivering a chord or a text to one app: the chord's key is found on the user's layout and the
// agent's modifiers are mapped onto the desktop's (cmd and ctrl to Control, option and alt to
// Alt). Blocking; used on the blocking pool under the accessibility session's lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/error.h"
#include "keys/chord.h"
#include "platform/process_input.h"

namespace keys::post {

// Characters posted in one piece when typing; the stop is checked between pieces.
inline constexpr std::size_t kTypeChunk = 16;
// The longest text typed in one action, in characters.
inline constexpr std::size_t kMaxTypedCharacters = 4000;

// The chord as the desktop posts it, its character looked up on `layout` (the US key positions
// when the desktop has no layout to offer).
core::Result<platform::KeyStroke> resolve_chord(const Chord& chord,
                                                const std::optional<platform::KeyLayout>& layout);

// Parses `chord`, looks its key up on the current layout and posts it to the process.
core::Result<void> press_to_pid(platform::ProcessInput& input, std::int32_t pid,
                                std::string_view chord, platform::Delivery delivery);

// Types `text` in pieces of kTypeChunk characters; `running` cleared (the run was stopped) ends
// it between pieces with "stopped". Longer texts than kMaxTypedCharacters are refused whole.
core::Result<void> type_to_pid(platform::ProcessInput& input, std::int32_t pid,
                               std::string_view text, platform::Delivery delivery,
                               const std::atomic<bool>* running = nullptr);

}  // namespace keys::post
