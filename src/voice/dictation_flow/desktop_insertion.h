// The dictation flow's insertion on the user's desktop: live typing and insertion at release
// through synthetic input, and the clipboard copy it offers.
#pragma once

#include <memory>

#include "dictation_flow/insertion.h"
#include "dictation_inject/inserter.h"

namespace dictation_flow {

// `live_typing` off: nothing is typed while the key is held, and the release inserts everything,
// unless another app or window came to the front while the words came in (then it only copies).
std::shared_ptr<Insertion> make_desktop_insertion(dictation_inject::Desktop desktop,
                                                  bool live_typing = true);

}  // namespace dictation_flow
