// The dictation flow's insertion on the user's desktop: live typing and insertion at release
// through synthetic input, and the clipboard copy it offers.
#pragma once

#include <memory>

#include "dictation_flow/insertion.h"
#include "dictation_inject/inserter.h"

namespace dictation_flow {

std::shared_ptr<Insertion> make_desktop_insertion(dictation_inject::Desktop desktop);

}  // namespace dictation_flow
