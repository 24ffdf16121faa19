/*
 * Builds a hook that looks up the front window's app anew at each call, then either hands over to
 * `type_instead` or runs `paste_text` with that app's chord.
 */
#include "clipboard/computer_paste.h"

#include <utility>

#include "clipboard/paste_way.h"

namespace clipboard {

computer::PasteHook computer_paste(std::shared_ptr<platform::Clipboard> board,
                                   std::shared_ptr<platform::Workspace> workspace,
                                   Abandoned abandoned) {
  return [board = std::move(board), workspace = std::move(workspace),
          abandoned = std::move(abandoned)](std::string_view text,
                                            const computer::PostChord& post_chord,
                                            const computer::TypeInstead& type_instead)
             -> std::expected<void, computer::ComputerError> {
    const auto front = workspace ? workspace->front_window() : std::nullopt;
    // A null workspace, no front window or a pid of 0 or less gives the ordinary paste.
    const PasteWay way =
        front && front->pid > 0 ? paste_way(workspace->app_for_pid(front->pid)) : PasteWay::Paste;
    if (way == PasteWay::Type) return type_instead();
    const std::string_view chord = paste_chord(way);
    // `target_pid` stays 0, so reads by the app with keyboard focus count.
    return paste_text(
        *board, text, [&post_chord, chord] { return post_chord(chord); }, kRequestLimit,
        kServeLimit, abandoned);
  };
}

}  // namespace clipboard
