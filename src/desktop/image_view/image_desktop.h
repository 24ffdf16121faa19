// The image viewer as the run's desktop offers it: viewing, reading attachments and shrinking
// failure shots. The rest of the desktop (control, captures) is someone else's and answers as
// unavailable here.
#pragma once

#include <memory>

#include "computer/desktop.h"

namespace image_view {

std::shared_ptr<computer::Desktop> make_image_desktop();

}  // namespace image_view
