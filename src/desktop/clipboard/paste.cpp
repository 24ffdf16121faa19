#include "clipboard/paste.h"

#include <algorithm>
#include <utility>

#include <fmt/core.h>

#include "core/log.h"
#include "core/text.h"

namespace clipboard {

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

std::string unread_paste_text(std::chrono::milliseconds waited, std::chrono::milliseconds serve) {
  return fmt::format(
      "no app asked for the pasted text within {:g} s, so it is not known whether it was typed; "
      "look at the field before typing it again. The text stays on the clipboard for a slow app "
      "to paste; the user's own copy comes back after it does, or after {:g} s",
      static_cast<double>(waited.count()) / 1000.0, static_cast<double>(serve.count()) / 1000.0);
}

std::expected<void, computer::ComputerError> paste_text(
    platform::Clipboard& clipboard, std::string_view text, const PostChord& post_chord,
    std::chrono::milliseconds request_limit, std::chrono::milliseconds serve_limit,
    const Abandoned& abandoned, std::int32_t target_pid) {
  platform::SavedClipboard saved = save(clipboard);
  // Clipboard histories read every new copy at once: the pasted text is for the target alone.
  clipboard.offer_next_only_to(target_pid);
  auto written = write_transient_text(clipboard, text);
  if (!written) {
    // Posting the chord now would paste whatever the clipboard holds: the user's own copy.
    return std::unexpected(computer::ComputerError::input(written.error().message()));
  }
  // Requests before the chord (clipboard watchers reading every new copy) are not the paste,
  // nor are requests by any app but the one the chord goes to.
  const std::uint64_t before = clipboard.begin_paste(target_pid);
  auto posted = post_chord();
  if (!posted) {
    // No paste of ours can be pending.
    restore_if_unchanged(clipboard, std::move(saved), *written);
    return posted;
  }
  // Waited in slices so that a stopped run does not wait out the limit.
  constexpr std::chrono::milliseconds kSlice{100};
  std::uint64_t served = before;
  std::chrono::milliseconds waited{0};
  do {
    const auto slice = std::min(kSlice, request_limit - waited);
    served = clipboard.wait_for_text_request(before, slice);
    waited += slice;
  } while (served == before && waited < request_limit && !(abandoned && abandoned()));
  if (served == before) {
    // A slow app may still read: it must get our text, never the user's copy.
    clipboard.restore_later(std::move(saved), *written, serve_limit);
    core::log("clipboard",
              "no app asked for the pasted text ({} characters) within {} ms; it stays offered, "
              "and the user's copy comes back after a read or within {} s",
              core::scalar_count(text), waited.count(), serve_limit.count() / 1000);
    return std::unexpected(computer::ComputerError::input(unread_paste_text(waited, serve_limit)));
  }
  // The app's reads that keep coming are waited out, up to the same limit again.
  for (auto more = kFurtherRequest * 0; more < request_limit; more += kFurtherRequest) {
    const std::uint64_t later = clipboard.wait_for_text_request(served, kFurtherRequest);
    if (later == served) break;
    served = later;
  }
  restore_if_unchanged(clipboard, std::move(saved), *written);
  return {};
}

}  // namespace clipboard
