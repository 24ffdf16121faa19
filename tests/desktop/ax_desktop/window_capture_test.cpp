// A window capture that fails says why, in words the model can act on: the window is not
// viewable (minimised, on another workspace), it is gone, or the X server keeps no pixels of a
// window apart from the screen's (no Composite extension).
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "linux_x11/x11_desktop.h"
#include "platform/window_server.h"
#include "support/child_process.h"

namespace {

using namespace std::chrono_literals;

// Folds both outcomes into one string, so a test can compare a success ("captured") and an error
// message in the same way.
std::string failure(platform::WindowServer& windows, Window window) {
  auto pixels = windows.capture_window(window);
  return pixels ? std::string("captured") : pixels.error().message();
}

TEST(WindowCapture, AWindowNotShownIsNotViewableAndAClosedOneIsGone) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const Window window =
      XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 120, 80, 0, 0, 0xffffff);
  // Xlib only queues the creation. The desktop made below uses a connection of its own, so without
  // this sync it could ask about a window the server does not know yet.
  XSync(display, False);
  auto desktop = linux_x11::make_x11_desktop();
  EXPECT_EQ(failure(*desktop.windows, window), platform::kCaptureNotViewable);

  // Shown, the same window is captured.
  XMapWindow(display, window);
  XSync(display, False);
  std::string shown;
  // A window manager may handle the map request first, so the sync above does not prove that the
  // window is viewable. This tries up to 200 times, 50 ms apart.
  for (auto waited = 0ms; waited < 10s; waited += 50ms) {
    shown = failure(*desktop.windows, window);
    if (shown == "captured") break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(shown, "captured");

  XDestroyWindow(display, window);
  XSync(display, False);
  EXPECT_EQ(failure(*desktop.windows, window), platform::kCaptureWindowGone);
  XCloseDisplay(display);
}

TEST(WindowCapture, AServerWithoutCompositeSaysSo) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const pid_t xvfb = test::start_child(
      {.argv = {"Xvfb", "-displayfd", "3", "-extension", "Composite", "-screen", "0", "640x480x24"},
       .output = "/dev/null",
       .fd3 = fds[1]});
  ::close(fds[1]);
  std::string number;
  char c = 0;
  // Xvfb writes the display number it picked and a newline to its descriptor 3. This process has
  // closed its own write end, so if Xvfb exits early the read ends and the number stays empty.
  while (::read(fds[0], &c, 1) == 1 && c != '\n')
    number += c;
  ::close(fds[0]);
  ASSERT_FALSE(number.empty()) << "Xvfb did not start";
  const char* before = std::getenv("DISPLAY");
  // Copied, because the setenv below may invalidate the pointer getenv returned.
  const std::optional<std::string> saved =
      before ? std::optional<std::string>(before) : std::nullopt;
  ::setenv("DISPLAY", (":" + number).c_str(), 1);

  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const Window window =
      XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 120, 80, 0, 0, 0xffffff);
  // Mapped, so that being hidden cannot be the reason the capture fails.
  XMapWindow(display, window);
  XSync(display, False);
  {
    // The inner scope ends this desktop before its server is killed.
    auto desktop = linux_x11::make_x11_desktop();
    EXPECT_EQ(failure(*desktop.windows, window), platform::kCaptureNoComposite);
  }
  XCloseDisplay(display);

  if (saved) {
    ::setenv("DISPLAY", saved->c_str(), 1);
  } else {
    ::unsetenv("DISPLAY");
  }
  ::kill(xvfb, SIGTERM);
  ::waitpid(xvfb, nullptr, 0);
}

}  // namespace
