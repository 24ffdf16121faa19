// Xlib has one error handler per process, while the element tools and the browser each hold a
// connection of their own: an X error on either (a window that vanished between two requests)
// must be dropped, not handed to Xlib's default handler, which ends the program.
#include <gtest/gtest.h>

#include "platform_linux/x11_desktop.h"

namespace {

TEST(X11Connections, AVanishedWindowOnEitherOfTwoConnectionsEndsNothing) {
  auto first = platform_linux::make_x11_desktop();
  auto second = platform_linux::make_x11_desktop();
  // No such window: the server answers each request about it with an error.
  constexpr std::uint64_t kGone = 0x7ffffff0;
  EXPECT_FALSE(first.windows->capture_window(kGone).has_value());
  EXPECT_FALSE(second.windows->capture_window(kGone).has_value());
  // Both connections still work.
  EXPECT_TRUE(first.windows->windows().has_value());
  EXPECT_TRUE(second.windows->windows().has_value());
}

}  // namespace
