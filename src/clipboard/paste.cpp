/*
 * Enters text by lending it to the clipboard: the current contents are saved, the text is written,
 * the paste chord is posted, and the old contents return once reads have stopped or time is up.
 * Two counters steer this: the change count shows whether the clipboard is still ours, the request
 * count whether anyone read it.
 */
#include "clipboard/paste.h"

#include <utility>

#include <fmt/core.h>

#include "core/log.h"
#include "core/text.h"

namespace clipboard {

// Counts Unicode characters, not bytes. A text of exactly kTypedCharacters is still typed.
bool should_paste(std::string_view text) {
  return core::scalar_count(text) > kTypedCharacters;
}

platform::SavedClipboard save(platform::Clipboard& clipboard) {
  return clipboard.save();
}

core::Result<std::int64_t> write_transient_text(platform::Clipboard& clipboard,
                                                std::string_view text) {
  return clipboard.write_transient_text(text);
}

void restore_if_unchanged(platform::Clipboard& clipboard, platform::SavedClipboard saved,
                          std::int64_t expected) {
  if (clipboard.change_count() != expected) {
    core::log("clipboard", "the clipboard changed during the paste: the newer copy stays");
    return;
  }
  clipboard.write_items(saved);
}

std::expected<void, computer::ComputerError> paste_text(platform::Clipboard& clipboard,
                                                        std::string_view text,
                                                        const PostChord& post_chord,
                                                        std::chrono::milliseconds request_limit) {
  platform::SavedClipboard saved = save(clipboard);
  auto written = write_transient_text(clipboard, text);
  if (!written) {
    // Posting the chord now would paste whatever the clipboard holds: the user's own copy.
    return std::unexpected(computer::ComputerError::input(written.error().message()));
  }
  // Requests before the chord (clipboard watchers reading every new copy) are not the paste.
  const std::uint64_t before = clipboard.begin_paste();
  auto posted = post_chord();
  bool read = false;
  if (posted) {
    std::uint64_t served = clipboard.wait_for_text_request(before, request_limit);
    read = served > before;
    // Reads that keep coming are waited out, up to the same limit again.
    for (auto waited = kFurtherRequest * 0; read && waited < request_limit;
         waited += kFurtherRequest) {
      const std::uint64_t later = clipboard.wait_for_text_request(served, kFurtherRequest);
      if (later == served) break;
      served = later;
    }
  }
  // Runs before either error is returned, so a failed chord or an unread paste also gives the old
  // contents back.
  restore_if_unchanged(clipboard, std::move(saved), *written);
  if (!posted) return posted;
  if (!read) {
    core::log("clipboard", "no app asked for the pasted text ({} characters) within {} ms",
              core::scalar_count(text), request_limit.count());
    return std::unexpected(computer::ComputerError::input(
        fmt::format("no app asked for the pasted text within {:g} s; the text was probably not "
                    "typed",
                    static_cast<double>(request_limit.count()) / 1000.0)));
  }
  return {};
}

}  // namespace clipboard
