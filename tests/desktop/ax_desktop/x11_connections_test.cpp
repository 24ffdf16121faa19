// Xlib has one error handler per process, while the element tools and the browser each hold a
// connection of their own: an X error on either (a window that vanished between two requests)
// must be dropped, not handed to Xlib's default handler, which ends the program.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <unistd.h>

#include "linux_x11/x11_desktop.h"
#include "linux_x11/xtest_input.h"

namespace {

TEST(X11Connections, AVanishedWindowOnEitherOfTwoConnectionsEndsNothing) {
  auto first = linux_x11::make_x11_desktop();
  auto second = linux_x11::make_x11_desktop();
  // No such window: the server answers each request about it with an error.
  constexpr std::uint64_t kGone = 0x7ffffff0;
  EXPECT_FALSE(first.windows->capture_window(kGone).has_value());
  EXPECT_FALSE(second.windows->capture_window(kGone).has_value());
  // Both connections still work.
  EXPECT_TRUE(first.windows->windows().has_value());
  EXPECT_TRUE(second.windows->windows().has_value());
}

// A key the server refuses (a key code below the keyboard's range) did nothing: the send fails,
// and the connection goes on working for the next one.
TEST(XTestSends, AKeyTheServerRefusesIsAFailedSend) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const auto shift = static_cast<std::uint32_t>(XKeysymToKeycode(display, XK_Shift_L));
  XCloseDisplay(display);
  auto input = linux_x11::make_xtest_input();
  struct Case {
    const char* name;
    std::uint32_t keycode;
    bool delivered;
  };
  const Case cases[] = {
      {"a key code below the range", 3, false},
      {"a key the keyboard has", shift, true},
      {"a key code below the range again", 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.keycode, 0u);
    platform::KeyStroke stroke{platform::KeyPlace{c.keycode, 0, 0}};
    // Pid 0: keys for wherever the keyboard focus is (this test has no window to focus).
    auto sent = input->press(0, stroke, platform::Delivery::Foreground);
    EXPECT_EQ(sent.has_value(), c.delivered);
    if (!sent) {
      EXPECT_EQ(sent.error().message(), "could not create a key event");
    }
  }
  EXPECT_TRUE(input->move_pointer(10, 10).has_value());
}

}  // namespace
