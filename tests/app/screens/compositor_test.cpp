// The panels where a compositor runs (picom, started and stopped by the tests): the border
// covers the main screen with a 32-bit window that shows the windows below through its interior
// and draws its edges; the floating bar shows what is below where its page paints nothing; and
// the border follows the compositor coming and going, falling back to a band along the edges so a
// missing compositor never blacks out the screen. The screen is read from the root window, as
// xwd and ImageMagick's import read it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "app/screens/screens_fixture.h"
#include "support/wait_until.h"

namespace {

using namespace screens;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kBorder = "marrowlight-computer-border";
constexpr const char* kBar = "Marrowlight Computer";

// The window below the program's panels: one colour over the whole main screen.
constexpr std::uint32_t kBelow = 0x2060c0;

// The border's shape: no shape (the whole window) under a compositor, else an 8-pixel band.
constexpr const char* kWholeScreen = "0,0 1280x800";
constexpr const char* kBand = "0,0 1280x8;0,8 8x784;1272,8 8x784;0,792 1280x8";

int red(std::uint32_t pixel) {
  return static_cast<int>(pixel >> 16 & 0xff);
}

class Compositing : public Screens {
 protected:
  void SetUp() override {
    Screens::SetUp();
    x_ = XOpenDisplay(display_.c_str());
    ASSERT_NE(x_, nullptr);
    // A window that goes between finding and asking about it fails that request; Xlib's own
    // handler would end the test process for it.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const Window root = DefaultRootWindow(x_);
    // Unmanaged and lowest: the window manager leaves it where it is, and everything the program
    // maps later is above it.
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = kBelow;
    attributes.event_mask = ButtonPressMask;
    below_ =
        XCreateWindow(x_, root, 0, 0, 1280, 800, 0, CopyFromParent, InputOutput, CopyFromParent,
                      CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
    XMapWindow(x_, below_);
    XLowerWindow(x_, below_);
    XSync(x_, False);
    compositor_selection_ = XInternAtom(x_, "_NET_WM_CM_S0", False);
  }

  void TearDown() override {
    Screens::TearDown();
    stop_compositor();
    if (x_ != nullptr) XCloseDisplay(x_);
  }

  bool compositing() { return XGetSelectionOwner(x_, compositor_selection_) != None; }

  void start_compositor() {
    // picom repaints managed 32-bit windows (xcompmgr often never showed them); no configuration
    // file, no effects, the plain X rendering backend that Xvfb and the dummy driver have.
    compositor_ = spawn({"picom", "--config", "/dev/null", "--backend", "xrender",
                         "--no-fading-openclose", "--shadow-opacity", "0"},
                        display_, home_.root() / "picom.out");
    ASSERT_TRUE(eventually([&] { return compositing(); })) << read_file(home_.root() / "picom.out");
  }

  void stop_compositor() {
    if (compositor_ <= 0) return;
    stop(compositor_);
    EXPECT_TRUE(eventually([&] { return !compositing(); }));
  }

  // The id of the shown window with that exact title (also an unmanaged one), waiting a while
  // for it (a busy X server answers a search late); 0 when there is none.
  Window window(const std::string& title) const {
    Window found = 0;
    test::wait_until(
        [&] {
          found = std::stoul("0" + output_of("DISPLAY=" + display_ +
                                             " xdotool search --onlyvisible --name '^" + title +
                                             "$' 2>/dev/null | head -1"));
          return found != 0;
        },
        10s, 50ms);
    return found;
  }

  // The depth of a window (0 when there is none, or it went meanwhile).
  int depth(Window w) {
    XWindowAttributes attributes{};
    if (w == 0 || XGetWindowAttributes(x_, w, &attributes) == 0) return 0;
    return attributes.depth;
  }

  // The depth of the shown window with that title, looked for again while what the search found
  // goes away (a toolkit window of the same title can come and go while the program starts).
  int depth(const std::string& title) {
    int found = 0;
    test::wait_until([&] { return (found = depth(window(title))) == 32; }, 10s, 50ms);
    return found;
  }

  // The window's bounding shape as "x,y wxh;..." (a window without a shape gives one rectangle,
  // itself).
  std::string shape(Window w) {
    if (w == 0) return "no window";
    int count = 0;
    int ordering = 0;
    XRectangle* rects = XShapeGetRectangles(x_, w, ShapeBounding, &count, &ordering);
    std::string text;
    for (int i = 0; i < count; ++i) {
      if (!text.empty()) text += ";";
      text += std::to_string(rects[i].x) + "," + std::to_string(rects[i].y) + " " +
              std::to_string(rects[i].width) + "x" + std::to_string(rects[i].height);
    }
    if (rects != nullptr) XFree(rects);
    return text;
  }

  // Waits for the shape to be `expected`; gives the last one read.
  std::string shape_becomes(Window w, const std::string& expected) {
    std::string now;
    test::wait_until([&] { return (now = shape(w)) == expected; }, 30s, 50ms);
    return now;
  }

  // The main screen as shown: the root window's pixels, 0xRRGGBB.
  struct Capture {
    XImage* image = nullptr;
    explicit Capture(Display* x)
        : image(XGetImage(x, DefaultRootWindow(x), 0, 0, 1280, 800, AllPlanes, ZPixmap)) {}
    ~Capture() {
      if (image != nullptr) XDestroyImage(image);
    }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    std::uint32_t at(int x, int y) const {
      return static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xffffff;
    }
  };

  // Waits for a capture in which `ready` holds (the compositor paints a moment after a change);
  // true when one did.
  bool capture_where(const std::function<bool(const Capture&)>& ready) {
    return test::wait_until(
        [&] {
          Capture screen(x_);
          return screen.image != nullptr && ready(screen);
        },
        30s, 50ms);
  }

  // Whether the window below has seen a button press at (x, y) since the last call.
  bool pressed_at(int x, int y) {
    XEvent event;
    while (XCheckWindowEvent(x_, below_, ButtonPressMask, &event)) {
      if (event.xbutton.x == x && event.xbutton.y == y) return true;
    }
    return false;
  }

  Display* x_ = nullptr;
  Window below_ = 0;
  Atom compositor_selection_ = None;
  pid_t compositor_ = -1;
};

// Points of the screen: deep inside the border, away from its glow and from the bar (top right)
// and the voice panel (centre); on its drawn edge; 20 pixels in, past the band it keeps without a
// compositor but still inside its glow.
struct Point {
  int x;
  int y;
};
constexpr Point kInside[] = {{200, 400}, {300, 700}, {1000, 650}};
constexpr Point kOnEdge[] = {{3, 400}, {1276, 400}, {640, 3}, {200, 796}};
constexpr Point kPastBand[] = {{20, 400}, {1259, 400}, {640, 20}, {200, 779}};

std::string colour(std::uint32_t pixel) {
  char text[8];
  std::snprintf(text, sizeof text, "%06x", pixel);
  return text;
}

// Under a compositor the border is one 32-bit window over the whole main screen, without a shape:
// the window below shows through its interior unchanged, its edges tint what is below, and clicks
// (also on a drawn edge) reach the window below.
TEST_F(Compositing, TheBorderCoversTheScreenAndShowsTheWindowBelowThroughIt) {
  start_compositor();
  start_program("panels");
  ASSERT_EQ(probe_findings(),
            R"({"border":null,"voice":null,"dictation":[null,null],"voiceRunning":false})");
  ASSERT_EQ(geometry_becomes(kBorder, "0,0 1280x800"), "0,0 1280x800") << output();
  const Window border = window(kBorder);
  EXPECT_EQ(depth(border), 32);
  EXPECT_EQ(shape_becomes(border, kWholeScreen), kWholeScreen);

  std::string seen;
  const bool drawn = capture_where([&](const Capture& screen) {
    seen.clear();
    bool ok = true;
    for (auto [x, y] : kInside) {
      ok = ok && screen.at(x, y) == kBelow;
      seen += " inside " + colour(screen.at(x, y));
    }
    // The glow is red over the blue window: more red than the window has.
    for (auto [x, y] : kOnEdge) {
      ok = ok && red(screen.at(x, y)) > red(kBelow) + 10;
      seen += " edge " + colour(screen.at(x, y));
    }
    for (auto [x, y] : kPastBand) {
      ok = ok && red(screen.at(x, y)) > red(kBelow) + 3;
      seen += " past band " + colour(screen.at(x, y));
    }
    return ok;
  });
  EXPECT_TRUE(drawn) << seen;

  pressed_at(-1, -1);  // forgets earlier presses
  for (auto [x, y] : {kInside[0], kOnEdge[0]}) {
    xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
    EXPECT_TRUE(eventually([&] { return pressed_at(x, y); })) << x << "," << y;
  }
}

// The floating bar is a 32-bit window whose page paints a card with rounded corners: at the
// window's corners the window below shows unchanged, inside the card it does not.
TEST_F(Compositing, TheBarShowsTheWindowBelowAtItsRoundedCorners) {
  start_compositor();
  start_program();
  ASSERT_EQ(geometry_becomes(kBar, "910,10 360x340"), "910,10 360x340") << output();
  EXPECT_EQ(depth(std::string(kBar)), 32);
  constexpr Point kCorners[] = {{910, 10}, {1269, 10}, {910, 349}, {1269, 349}};
  std::string seen;
  const bool shown = capture_where([&](const Capture& screen) {
    seen = "card " + colour(screen.at(1090, 180));
    bool ok = screen.at(1090, 180) != kBelow;  // the card has been painted
    for (auto [x, y] : kCorners) {
      ok = ok && screen.at(x, y) == kBelow;
      seen += " corner " + colour(screen.at(x, y));
    }
    return ok;
  });
  EXPECT_TRUE(shown) << seen;
}

// The voice panel's page (a WebGL orb over a clear page, and a small card) shows, and around it
// the window below shows unchanged.
TEST_F(Compositing, TheVoicePanelShowsItsPageAndTheWindowBelowAroundIt) {
  start_compositor();
  start_program("panels");
  ASSERT_FALSE(probe_findings().empty());
  ASSERT_EQ(geometry_becomes("Marrowlight Voice", "490,250 300x300"), "490,250 300x300")
      << output();
  EXPECT_EQ(depth(std::string("Marrowlight Voice")), 32);
  constexpr Point kCorners[] = {{490, 250}, {789, 250}, {490, 549}, {789, 549}};
  std::string seen;
  const bool shown = capture_where([&](const Capture& screen) {
    int painted = 0;
    for (int y = 250; y < 550; ++y) {
      for (int x = 490; x < 790; ++x)
        painted += screen.at(x, y) != kBelow;
    }
    seen = std::to_string(painted) + " pixels painted;";
    bool ok = painted > 2000;  // the orb is 180 across, the card about 80 x 30
    for (auto [x, y] : kCorners) {
      ok = ok && screen.at(x, y) == kBelow;
      seen += " corner " + colour(screen.at(x, y));
    }
    return ok;
  });
  EXPECT_TRUE(shown) << seen;
}

// Without a compositor a 32-bit window shows black wherever its page is clear: the bar keeps the
// shape its page paints (the window below shows at its rounded corners), and the voice panel a
// disc on a plain background; with a compositor both drop their shapes.
TEST_F(Compositing, WithoutACompositorTheBarAndTheVoicePanelShowNoBlack) {
  start_program("panels");
  ASSERT_FALSE(probe_findings().empty());
  ASSERT_EQ(geometry_becomes(kBar, "910,10 360x340"), "910,10 360x340") << output();
  ASSERT_EQ(geometry_becomes("Marrowlight Voice", "490,250 300x300"), "490,250 300x300")
      << output();
  // Just inside each window's corners: outside the card's rounded corner and outside the disc.
  constexpr Point kBarCorners[] = {{912, 12}, {1267, 12}, {912, 347}, {1267, 347}};
  constexpr Point kVoiceCorners[] = {{530, 290}, {749, 290}, {530, 509}, {749, 509}};
  std::string seen;
  const bool shown = capture_where([&](const Capture& screen) {
    seen = "card " + colour(screen.at(1090, 180)) + " disc " + colour(screen.at(640, 270));
    bool ok = screen.at(1090, 180) != kBelow && screen.at(1090, 180) != 0;
    // Inside the disc, away from the orb and its caption: the plain background.
    ok = ok && screen.at(640, 270) == 0xfffaf8;
    for (auto [x, y] : kBarCorners) {
      ok = ok && screen.at(x, y) == kBelow;
      seen += " bar corner " + colour(screen.at(x, y));
    }
    for (auto [x, y] : kVoiceCorners) {
      ok = ok && screen.at(x, y) == kBelow;
      seen += " voice corner " + colour(screen.at(x, y));
    }
    return ok;
  });
  EXPECT_TRUE(shown) << seen;

  start_compositor();
  EXPECT_EQ(shape_becomes(window(kBar), "0,0 360x340"), "0,0 360x340");
  EXPECT_EQ(shape_becomes(window("Marrowlight Voice"), "0,0 300x300"), "0,0 300x300");
}

// Started without a compositor, the border keeps only a band along the edges (an ARGB window
// shows black where its page is clear); a compositor starting turns it into the whole-screen
// border, and its stopping turns it back, the window below showing everywhere inside the band.
TEST_F(Compositing, TheBorderFollowsTheCompositorComingAndGoing) {
  start_program("panels");
  ASSERT_FALSE(probe_findings().empty());
  ASSERT_EQ(geometry_becomes(kBorder, "0,0 1280x800"), "0,0 1280x800") << output();
  const Window border = window(kBorder);
  EXPECT_EQ(depth(border), 32);

  std::string seen;
  // Without a compositor: the band is drawn, past it the window below shows unchanged.
  const auto band_only = [&](const Capture& screen) {
    seen.clear();
    bool ok = true;
    for (auto points : {std::span<const Point>(kInside), std::span<const Point>(kPastBand)}) {
      for (auto [x, y] : points) {
        ok = ok && screen.at(x, y) == kBelow;
        seen += " " + colour(screen.at(x, y));
      }
    }
    for (auto [x, y] : kOnEdge) {
      ok = ok && screen.at(x, y) != kBelow;
      seen += " edge " + colour(screen.at(x, y));
    }
    return ok;
  };
  const auto whole_border = [&](const Capture& screen) {
    seen.clear();
    bool ok = true;
    for (auto [x, y] : kInside) {
      ok = ok && screen.at(x, y) == kBelow;
      seen += " " + colour(screen.at(x, y));
    }
    for (auto [x, y] : kPastBand) {
      ok = ok && red(screen.at(x, y)) > red(kBelow) + 3;
      seen += " past band " + colour(screen.at(x, y));
    }
    return ok;
  };

  EXPECT_EQ(shape_becomes(border, kBand), kBand);
  EXPECT_TRUE(capture_where(band_only)) << seen;

  start_compositor();
  EXPECT_EQ(shape_becomes(border, kWholeScreen), kWholeScreen);
  EXPECT_TRUE(capture_where(whole_border)) << seen;

  stop_compositor();
  EXPECT_EQ(shape_becomes(border, kBand), kBand);
  EXPECT_TRUE(capture_where(band_only)) << seen;
}

}  // namespace
