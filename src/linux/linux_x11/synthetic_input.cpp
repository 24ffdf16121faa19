/*
 * Checks the session kind first, logging a failure once per process, then queries XTest over a
 * throwaway connection; a display that won't open gives false with no log line.
 */
#include "linux_x11/synthetic_input.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <mutex>

#include "core/log.h"
#include "linux_x11/desktop_services.h"

namespace linux_x11 {

bool synthetic_input_available() {
  if (!x11_session()) {
    static std::once_flag said;
    std::call_once(said, [] {
      core::log("dictation",
                "not an X11 session: dictated text cannot be typed into apps, only copied");
    });
    return false;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  // XTestQueryExtension fills all four, but only its return value matters here.
  int event = 0, error = 0, major = 0, minor = 0;
  const bool xtest = XTestQueryExtension(display, &event, &error, &major, &minor);
  XCloseDisplay(display);
  return xtest;
}

}  // namespace linux_x11
