/*
 * Captures the root window and injects pointer, wheel and modifier events over one X connection,
 * and hands typed text and key strokes to a separate input object. make_x11_screen checks the
 * session, the display and XTest in that order and otherwise returns a screen that reports why
 * control is unavailable. A capture tries the reusable ShmBuffer first, falls back to XGetImage,
 * and is then turned into four bytes per pixel. Calls that use the connection directly hold the
 * mutex, which also guards the shared image. Injected events end with XSync, so the server has
 * processed them when a successful call returns.
 */
#include "platform_linux/x11_screen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>
#include <mutex>

#include "core/log.h"
#include "platform_linux/desktop_services.h"
#include "platform_linux/x11_desktop.h"
#include "platform_linux/xtest_input.h"

namespace platform_linux {
namespace {

using platform::ScreenRect;

// One shared-memory image, grown when a larger capture is asked for and reused after.
class ShmBuffer {
 public:
  ShmBuffer() = default;
  ShmBuffer(const ShmBuffer&) = delete;
  ShmBuffer& operator=(const ShmBuffer&) = delete;
  ~ShmBuffer() { release(); }

  void bind(Display* display) { display_ = display; }

  // The result belongs to this buffer: the next call may resize or replace it, and release()
  // destroys it. A held image is reused only if both sides fit, so after 1920 by 1080 a request
  // for 800 by 600 reuses it, while 600 by 1200 allocates anew. Null means that shared memory
  // could not be set up and the caller needs another way. bind() must come first.
  XImage* image_for(int width, int height) {
    if (image_ != nullptr && width <= capacity_w_ && height <= capacity_h_) {
      image_->width = width;
      image_->height = height;
      // The smaller image is packed at the start of the segment: 800 pixels of 32 bits make lines
      // of 3200 bytes.
      image_->bytes_per_line = width * (image_->bits_per_pixel / 8);
      return image_;
    }
    release();
    Visual* visual = DefaultVisual(display_, DefaultScreen(display_));
    const unsigned depth = static_cast<unsigned>(DefaultDepth(display_, DefaultScreen(display_)));
    image_ = XShmCreateImage(display_, visual, depth, ZPixmap, nullptr, &info_,
                             static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (image_ == nullptr) return nullptr;
    info_.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image_->bytes_per_line) * height,
                         IPC_CREAT | 0600);
    if (info_.shmid < 0) {
      XDestroyImage(image_);
      image_ = nullptr;
      return nullptr;
    }
    info_.shmaddr = image_->data = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
    info_.readOnly = False;
    // Marked for removal at once: the segment goes away with the last detach, also on a crash.
    shmctl(info_.shmid, IPC_RMID, nullptr);
    // shmat reports failure as -1, not as null. The data pointer is cleared before XDestroyImage,
    // which would otherwise try to free the shared segment as heap memory.
    if (info_.shmaddr == reinterpret_cast<char*>(-1) || !XShmAttach(display_, &info_)) {
      if (info_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(info_.shmaddr);
      image_->data = nullptr;
      XDestroyImage(image_);
      image_ = nullptr;
      return nullptr;
    }
    XSync(display_, False);
    // Recorded only on success; after a failure image_ is null, so the old capacity is not
    // consulted.
    capacity_w_ = width;
    capacity_h_ = height;
    return image_;
  }

  // Before the connection closes.
  void release() {
    if (image_ == nullptr) return;
    // The server lets go first, and XSync waits for that before the local mapping is dropped.
    XShmDetach(display_, &info_);
    XSync(display_, False);
    shmdt(info_.shmaddr);
    image_->data = nullptr;
    XDestroyImage(image_);
    image_ = nullptr;
  }

 private:
  Display* display_ = nullptr;
  XShmSegmentInfo info_{};
  XImage* image_ = nullptr;
  int capacity_w_ = 0;
  int capacity_h_ = 0;
};

// Owns the display connection and closes it. mutex_ covers display_ and shm_buffer_; keys_ is
// called without it.
class X11Screen final : public platform::Screen {
 public:
  X11Screen(Display* display, std::unique_ptr<platform::ProcessInput> keys)
      : display_(display), root_(DefaultRootWindow(display)), keys_(std::move(keys)) {
    int major = 0, minor = 0;
    Bool pixmaps = False;
    shm_ = XShmQueryVersion(display_, &major, &minor, &pixmaps) == True;
    shm_buffer_.bind(display_);
  }
  ~X11Screen() override {
    {
      std::lock_guard lock(mutex_);
      // The member's own destructor runs after XCloseDisplay, too late to detach through the
      // connection. Released here, it finds image_ null then and does nothing.
      shm_buffer_.release();
    }
    release_x_errors(display_);
    XCloseDisplay(display_);
  }

  core::Result<ScreenRect> main_monitor() override {
    std::lock_guard lock(mutex_);
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display_, root_, True, &count);
    if (monitors == nullptr || count <= 0) {
      if (monitors != nullptr) XRRFreeMonitors(monitors);
      // A server without monitors to list (no RandR) has its root window as the one screen.
      XWindowAttributes attributes{};
      if (!XGetWindowAttributes(display_, root_, &attributes))
        return core::fail("No monitor found");
      return ScreenRect{0, 0, attributes.width, attributes.height};
    }
    // Without a primary monitor the first one listed is used.
    int chosen = 0;
    for (int i = 0; i < count; ++i) {
      if (monitors[i].primary) {
        chosen = i;
        break;
      }
    }
    ScreenRect rect{monitors[chosen].x, monitors[chosen].y, monitors[chosen].width,
                    monitors[chosen].height};
    XRRFreeMonitors(monitors);
    return rect;
  }

  core::Result<platform::WindowPixels> capture(const ScreenRect& rect) override {
    std::lock_guard lock(mutex_);
    if (rect.width <= 0 || rect.height <= 0) return core::fail("the capture is empty");
    XImage* image = nullptr;
    bool shared = false;
    if (shm_) {
      image = shm_buffer_.image_for(rect.width, rect.height);
      // A failed shared read falls through to XGetImage for this capture; shm_ stays set, so the
      // next capture tries shared memory again.
      if (image != nullptr && XShmGetImage(display_, root_, image, rect.x, rect.y, AllPlanes)) {
        shared = true;
      } else {
        image = nullptr;
      }
    }
    if (image == nullptr) {
      image = XGetImage(display_, root_, rect.x, rect.y, static_cast<unsigned>(rect.width),
                        static_cast<unsigned>(rect.height), AllPlanes, ZPixmap);
      if (image == nullptr) return core::fail("could not capture the screen");
    }
    platform::WindowPixels pixels;
    pixels.width = rect.width;
    pixels.height = rect.height;
    // With these masks a little-endian pixel lies in memory as blue, green, red and an unused
    // byte, so the rows are copied in one block, with the image's own line length as the stride.
    const bool bgrx = image->bits_per_pixel == 32 && image->red_mask == 0xff0000 &&
                      image->green_mask == 0xff00 && image->blue_mask == 0xff;
    if (bgrx) {
      pixels.stride = static_cast<std::size_t>(image->bytes_per_line);
      const std::size_t size = pixels.stride * static_cast<std::size_t>(rect.height);
      pixels.bgra.resize(size);
      std::memcpy(pixels.bgra.data(), image->data, size);
    } else {
      // Other visuals (16-bit, odd masks) go pixel by pixel.
      pixels.stride = static_cast<std::size_t>(rect.width) * 4;
      pixels.bgra.resize(pixels.stride * static_cast<std::size_t>(rect.height));
      // Scales a channel of any width to 0..255. With green mask 0x07e0 the shift is 5 and max is
      // 63, so a field of 31 gives 31 * 255 / 63 = 125. A zero mask must return early, or the loop
      // would never find a set bit.
      auto channel = [](unsigned long value, unsigned long mask) -> std::uint8_t {
        if (mask == 0) return 0;
        int shift = 0;
        while (((mask >> shift) & 1) == 0)
          ++shift;
        const unsigned long max = mask >> shift;
        return static_cast<std::uint8_t>(((value & mask) >> shift) * 255 / max);
      };
      for (int y = 0; y < rect.height; ++y) {
        for (int x = 0; x < rect.width; ++x) {
          unsigned long value = XGetPixel(image, x, y);
          std::uint8_t* p = pixels.bgra.data() + y * pixels.stride + x * 4;
          p[0] = channel(value, image->blue_mask);
          p[1] = channel(value, image->green_mask);
          p[2] = channel(value, image->red_mask);
          p[3] = 255;
        }
      }
    }
    // The shared image stays with shm_buffer_ for the next capture; only one from XGetImage is
    // freed here.
    if (!shared) XDestroyImage(image);
    return pixels;
  }

  core::Result<void> move_pointer(std::int32_t x, std::int32_t y) override {
    std::lock_guard lock(mutex_);
    // Screen -1 means the one the pointer is on already; x and y are absolute positions on it.
    if (!XTestFakeMotionEvent(display_, -1, x, y, CurrentTime))
      return core::fail("no event source");
    XSync(display_, False);
    return {};
  }

  core::Result<void> button(platform::MouseButton button, bool down) override {
    std::lock_guard lock(mutex_);
    const unsigned number = button == platform::MouseButton::Left     ? 1
                            : button == platform::MouseButton::Middle ? 2
                                                                      : 3;
    if (!XTestFakeButtonEvent(display_, number, down ? True : False, CurrentTime))
      return core::fail("could not create mouse event");
    XSync(display_, False);
    return {};
  }

  core::Result<void> scroll(bool horizontal, std::int32_t clicks) override {
    std::lock_guard lock(mutex_);
    // Wheel steps are buttons: 4 up, 5 down, 6 left, 7 right.
    const unsigned number = horizontal ? (clicks < 0 ? 6 : 7) : (clicks < 0 ? 4 : 5);
    // Widened before negating, since -2147483648 has no positive counterpart in 32 bits. Zero
    // clicks send nothing and succeed.
    const std::int64_t steps = clicks < 0 ? -static_cast<std::int64_t>(clicks) : clicks;
    for (std::int64_t i = 0; i < steps; ++i) {
      // One step is a press and its release. If a later step fails, the earlier ones have been
      // queued already.
      if (!XTestFakeButtonEvent(display_, number, True, CurrentTime) ||
          !XTestFakeButtonEvent(display_, number, False, CurrentTime))
        return core::fail("could not create scroll event");
    }
    XSync(display_, False);
    return {};
  }

  core::Result<void> modifier(platform::Modifier modifier, bool down) override {
    std::lock_guard lock(mutex_);
    const KeySym keysym = modifier == platform::Modifier::Control ? XK_Control_L
                          : modifier == platform::Modifier::Alt   ? XK_Alt_L
                          : modifier == platform::Modifier::Shift ? XK_Shift_L
                                                                  : XK_Super_L;
    // Keycode 0 means that the current keyboard mapping has no key for the keysym.
    const KeyCode code = XKeysymToKeycode(display_, keysym);
    if (code == 0 || !XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime))
      return core::fail("failed to create key event");
    XSync(display_, False);
    return {};
  }

  std::optional<platform::KeyLayout> layout() override { return keys_->layout(); }

  core::Result<void> press(const platform::KeyStroke& stroke) override {
    return keys_->press(0, stroke, platform::Delivery::Foreground);
  }

  core::Result<void> type(std::string_view text) override {
    {
      // The lock ends with this block, so mutex_ is not held while the text is typed.
      std::lock_guard lock(mutex_);
      Window focus = 0;
      int revert = 0;
      XGetInputFocus(display_, &focus, &revert);
      // Keys typed with no window to take them would be lost while the model hears "done".
      if (focus == None) return core::fail("nothing is focused to type into");
    }
    return keys_->type(0, text, platform::Delivery::Foreground);
  }

 private:
  std::mutex mutex_;
  Display* display_;
  Window root_;
  bool shm_ = false;
  ShmBuffer shm_buffer_;
  std::unique_ptr<platform::ProcessInput> keys_;
};

}  // namespace

std::unique_ptr<platform::Screen> make_x11_screen() {
  if (!x11_session()) {
    core::log("computer", "not an X11 session: the computer tool is unavailable");
    return platform::make_unavailable_screen(
        "computer control is not available in this session "
        "(it needs an X11 desktop)");
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr)
    return platform::make_unavailable_screen("computer control: the X display cannot be opened");
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
    // No X11Screen exists yet to close the connection.
    XCloseDisplay(display);
    core::log("computer", "the X server has no XTest: the computer tool is unavailable");
    return platform::make_unavailable_screen("computer control: the X server has no XTest");
  }
  // Paired with release_x_errors in the destructor, which runs before the connection closes.
  adopt_x_errors(display);
  return std::make_unique<X11Screen>(display, make_xtest_input());
}

}  // namespace platform_linux
