// Typing long texts by pasting: the user's clipboard is saved, the text offered in its place
// for one paste chord, and the user's copy put back once the app has read the text, unless
// someone else copied something meanwhile. Blocking; the computer tool and the dictation run it
// on the blocking pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "computer/computer_error.h"
#include "core/error.h"
#include "platform/clipboard.h"

namespace clipboard {

// Texts longer than this many characters (Unicode scalar values) are pasted, shorter ones typed.
inline constexpr std::size_t kTypedCharacters = 20;
// How long the paste waits for the app to ask for the text before it answers without knowing.
// An app busy with other work reads the text only when it gets to the chord, seconds later: an
// answer given before then made the model type the text again into a field that got it.
inline constexpr std::chrono::milliseconds kRequestLimit{10000};
// How long the text stays offered after that to an app that reads late, before the user's copy
// goes back (at once after a late read).
inline constexpr std::chrono::milliseconds kServeLimit{60000};
// After the app's read, how long the paste waits for a further one from it: an app that reads
// every new copy as it appears reads once for that and once more for the paste, and the user's
// copy must not be back before the second.
inline constexpr std::chrono::milliseconds kFurtherRequest{150};

bool should_paste(std::string_view text);

using PostChord = std::function<std::expected<void, computer::ComputerError>()>;
// True once the caller no longer waits (the run was stopped).
using Abandoned = std::function<bool()>;

// Saves the clipboard, offers `text`, posts the paste chord through `post_chord` and restores
// the saved clipboard once the app the chord goes to (the app of `target_pid`, or with 0 the app
// with the keyboard focus) has read the text and no further read of it followed within
// kFurtherRequest. Reads by any other program, such as a clipboard history reading every new
// copy, do not count: the user's copy must not be back before the app pasted. The chord's error
// comes back after the restore. When no app read the text within `request_limit` (or the caller
// gave up), the text stays offered for a slow app and the user's copy goes back after a late read
// or `serve_limit` (so a late paste never gets the user's copy), and the answer is an Input error
// saying exactly that. A text that cannot be offered is an Input error and no chord is posted, so
// the user's own clipboard is never pasted in its place.
std::expected<void, computer::ComputerError> paste_text(
    platform::Clipboard& clipboard, std::string_view text, const PostChord& post_chord,
    std::chrono::milliseconds request_limit = kRequestLimit,
    std::chrono::milliseconds serve_limit = kServeLimit, const Abandoned& abandoned = {},
    std::int32_t target_pid = 0);

// The answer for a paste no app read within `waited`.
std::string unread_paste_text(std::chrono::milliseconds waited, std::chrono::milliseconds serve);

// The steps of a paste, for callers that post their own chord.
platform::SavedClipboard save(platform::Clipboard& clipboard);
// The change count that identifies this write.
core::Result<std::int64_t> write_transient_text(platform::Clipboard& clipboard,
                                                std::string_view text);
// Puts `saved` back when the change count is still `expected` (nobody copied since our write);
// otherwise leaves the newer copy alone. `saved` is used up either way.
void restore_if_unchanged(platform::Clipboard& clipboard, platform::SavedClipboard saved,
                          std::int64_t expected);

}  // namespace clipboard
