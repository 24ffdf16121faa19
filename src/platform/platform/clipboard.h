// The desktop's clipboard as the paste needs it: saving what the user copied, offering a text of
// our own for one paste, and putting the user's copy back. Blocking; callers use it on the
// blocking pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace platform {

// One representation of the clipboard's contents: the name it is asked for by (the target), the
// type and unit size its data came with, and the data as the desktop delivered it.
struct ClipboardData {
  std::string target;
  std::string type;
  int format = 8;  // bits per unit: 8, 16 or 32
  std::string bytes;

  bool operator==(const ClipboardData&) const = default;
};

// Every representation that could be read, in the order the owner offered them; empty when
// nobody owned the clipboard or its owner did not answer.
using SavedClipboard = std::vector<ClipboardData>;

class Clipboard {
 public:
  virtual ~Clipboard() = default;

  virtual SavedClipboard save() = 0;

  // Owns the clipboard with `text`, marked for password managers and clipboard histories as
  // secret, and returns the change count that this write left.
  virtual core::Result<std::int64_t> write_transient_text(std::string_view text) = 0;

  // Owns the clipboard with the saved representations; an empty list leaves the clipboard
  // without an owner, that is empty.
  virtual void write_items(const SavedClipboard& saved) = 0;

  // Raised on every change of the clipboard's owner, ours and other programs' alike, including
  // changes the desktop has reported up to this call.
  virtual std::int64_t change_count() = 0;

  // Whether this program owns the clipboard now (nobody copied since our last write).
  virtual bool owned() { return false; }

  // Called right before the transient write of a paste into the app of `target_pid` (0: the app
  // with the keyboard focus): that write's text is for that app alone. Other programs' reads of
  // it are refused, so a clipboard history never keeps it; they still see the list of targets
  // and the hint that marks it secret. When that app has no window to tell its reads by, every
  // reader is served. By default nobody is refused.
  virtual void offer_next_only_to(std::int32_t target_pid) { (void)target_pid; }

  // Starts the wait for a paste into the app of `target_pid` (0: the app with the keyboard
  // focus now, where the paste chord goes) and returns how many requests for the text of our own
  // write were answered so far. From now on a request counts only when that app made it, and it
  // is stamped at this moment or later (or not stamped). Reads by other programs (clipboard
  // histories read every new copy) and requests for the list of targets alone never count.
  virtual std::uint64_t begin_paste(std::int32_t target_pid) = 0;

  // Waits until that count exceeds `after`, at most `limit`, and returns it.
  virtual std::uint64_t wait_for_text_request(std::uint64_t after,
                                              std::chrono::milliseconds limit) = 0;

  // For a paste nobody has read yet: keeps offering our text, since a slow app may still paste,
  // and puts `saved` back only once no paste of ours can be pending: shortly after the paste's
  // app reads the text, or after `limit`; and only while our write (change count `expected`) is
  // still the clipboard's. Until then a save gives `saved`, the user's copy, and the restore is
  // left to the paste that saved it. Returns at once. By default the copy goes back at once.
  virtual void restore_later(SavedClipboard saved, std::int64_t expected,
                             std::chrono::milliseconds limit) {
    (void)limit;
    if (change_count() == expected) write_items(saved);
  }
};

// The stand-in where the desktop has no clipboard we can reach: nothing is saved and every
// write fails, so no paste chord is ever posted over the user's own clipboard.
std::unique_ptr<Clipboard> make_unavailable_clipboard();

}  // namespace platform
