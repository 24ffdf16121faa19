#include "linux_x11/x11_screen.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/log.h"
#include "linux_x11/desktop_services.h"
#include "linux_x11/x11_desktop.h"
#include "linux_x11/x11_owner.h"
#include "linux_x11/xtest_input.h"

namespace linux_x11 {
namespace {

using platform::ScreenRect;
using namespace std::chrono_literals;

// How long a window of ours under the pointer gets to let the click through: the window manager
// copies our panel's empty input shape to its frame only once it has read the change.
constexpr auto kClickThroughLimit = 1000ms;
// How long each app window gets to take the keyboard focus after we asked for it.
constexpr auto kFocusLimit = 500ms;
constexpr auto kPoll = 10ms;

// One shared-memory image, grown when a larger capture is asked for and reused after.
class ShmBuffer {
 public:
  ShmBuffer() = default;
  ShmBuffer(const ShmBuffer&) = delete;
  ShmBuffer& operator=(const ShmBuffer&) = delete;
  ~ShmBuffer() { release(); }

  void bind(Display* display) { display_ = display; }

  XImage* image_for(int width, int height) {
    if (image_ != nullptr && width <= capacity_w_ && height <= capacity_h_) {
      image_->width = width;
      image_->height = height;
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
    if (info_.shmaddr == reinterpret_cast<char*>(-1) || !XShmAttach(display_, &info_)) {
      if (info_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(info_.shmaddr);
      image_->data = nullptr;
      XDestroyImage(image_);
      image_ = nullptr;
      return nullptr;
    }
    XSync(display_, False);
    capacity_w_ = width;
    capacity_h_ = height;
    return image_;
  }

  // Before the connection closes.
  void release() {
    if (image_ == nullptr) return;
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

// Holds the X server for this connection alone: other clients' requests (the window manager's
// among them) wait until it ends.
class ServerGrab {
 public:
  explicit ServerGrab(Display* display) : display_(display) { XGrabServer(display_); }
  ~ServerGrab() {
    XUngrabServer(display_);
    XFlush(display_);
  }
  ServerGrab(const ServerGrab&) = delete;
  ServerGrab& operator=(const ServerGrab&) = delete;

 private:
  Display* display_;
};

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
    return capture_locked(rect);
  }

  core::Result<void> read_capture(
      const ScreenRect& rect,
      const std::function<void(const platform::PixelView&)>& read) override {
    std::lock_guard lock(mutex_);
    if (rect.width <= 0 || rect.height <= 0) return core::fail("the capture is empty");
    // The shared image is read where the server wrote it; it stays ours until the lock is let go.
    if (XImage* image = shared_capture(rect); image != nullptr && is_bgrx(image)) {
      read(platform::PixelView{rect.width, rect.height,
                               static_cast<std::size_t>(image->bytes_per_line),
                               reinterpret_cast<const std::uint8_t*>(image->data)});
      return {};
    }
    auto pixels = capture_locked(rect);
    if (!pixels) return std::unexpected(pixels.error());
    read(platform::PixelView{pixels->width, pixels->height, pixels->stride, pixels->bgra.data()});
    return {};
  }

  core::Result<void> move_pointer(std::int32_t x, std::int32_t y) override {
    std::lock_guard lock(mutex_);
    if (!XTestFakeMotionEvent(display_, -1, x, y, CurrentTime))
      return core::fail("no event source");
    XSync(display_, False);
    return {};
  }

  core::Result<void> button(platform::MouseButton button, bool down) override {
    std::lock_guard lock(mutex_);
    std::optional<ServerGrab> grab;
    if (down) {
      if (auto clear = pointer_clear_of_ours(grab); !clear) return clear;
      remember_click();
    }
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
    std::optional<ServerGrab> grab;
    if (auto clear = pointer_clear_of_ours(grab); !clear) return clear;
    // Wheel steps are buttons: 4 up, 5 down, 6 left, 7 right.
    const unsigned number = horizontal ? (clicks < 0 ? 6 : 7) : (clicks < 0 ? 4 : 5);
    const std::int64_t steps = clicks < 0 ? -static_cast<std::int64_t>(clicks) : clicks;
    for (std::int64_t i = 0; i < steps; ++i) {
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
      std::lock_guard lock(mutex_);
      Window focus = 0;
      int revert = 0;
      XGetInputFocus(display_, &focus, &revert);
      // Keys typed with no window to take them would be lost while the model hears "done".
      if (focus == None) return core::fail("nothing is focused to type into");
    }
    return keys_->type(0, text, platform::Delivery::Foreground);
  }

  core::Result<void> focus_for_keys() override {
    std::lock_guard lock(mutex_);
    if (focus_on_an_app()) return {};
    for (Window client : focus_candidates()) {
      activate(client);
      const auto deadline = std::chrono::steady_clock::now() + kFocusLimit;
      for (;;) {
        if (focus_on_an_app()) return {};
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(kPoll);
      }
    }
    core::log("computer", "keys for the model refused: the focus stays on our own window");
    return core::fail(std::string(platform::kFocusIsOurs));
  }

 private:
  core::Result<platform::WindowPixels> capture_locked(const ScreenRect& rect) {
    if (rect.width <= 0 || rect.height <= 0) return core::fail("the capture is empty");
    XImage* image = shared_capture(rect);
    const bool shared = image != nullptr;
    if (image == nullptr) {
      image = XGetImage(display_, root_, rect.x, rect.y, static_cast<unsigned>(rect.width),
                        static_cast<unsigned>(rect.height), AllPlanes, ZPixmap);
      if (image == nullptr) return core::fail("could not capture the screen");
    }
    platform::WindowPixels pixels;
    pixels.width = rect.width;
    pixels.height = rect.height;
    if (is_bgrx(image)) {
      pixels.stride = static_cast<std::size_t>(image->bytes_per_line);
      const std::size_t size = pixels.stride * static_cast<std::size_t>(rect.height);
      pixels.bgra.resize(size);
      std::memcpy(pixels.bgra.data(), image->data, size);
    } else {
      // Other visuals (16-bit, odd masks) go pixel by pixel.
      pixels.stride = static_cast<std::size_t>(rect.width) * 4;
      pixels.bgra.resize(pixels.stride * static_cast<std::size_t>(rect.height));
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
    if (!shared) XDestroyImage(image);
    return pixels;
  }

  // The rectangle captured into the reused shared-memory image; nothing when the server cannot.
  XImage* shared_capture(const ScreenRect& rect) {
    if (!shm_) return nullptr;
    XImage* image = shm_buffer_.image_for(rect.width, rect.height);
    if (image != nullptr && XShmGetImage(display_, root_, image, rect.x, rect.y, AllPlanes))
      return image;
    return nullptr;
  }

  static bool is_bgrx(const XImage* image) {
    return image->bits_per_pixel == 32 && image->red_mask == 0xff0000 &&
           image->green_mask == 0xff00 && image->blue_mask == 0xff;
  }

  Atom atom(const char* name) { return XInternAtom(display_, name, False); }

  long pid_of(Window window) { return window_pid(display_, window); }
  std::vector<Window> children_of(Window window, Window* parent = nullptr) {
    return window_children(display_, window, parent);
  }

  bool passes_clicks(Window window) {
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(display_, window, ShapeInput, &count, &ordering);
    if (rects != nullptr) XFree(rects);
    return count == 0;
  }

  // A window manager's frame around a window of ours that lets clicks through takes them itself
  // when the frame was made after the window's shape was set (the window was hidden for a capture
  // and shown again): the frame is given the same empty input shape, which the window manager
  // replaces when our window's shape changes again. True when it was.
  bool let_frame_pass(Window under) {
    Window top = under;
    for (Window w = under; w != 0 && w != root_;) {
      if (pid_of(w) > 0) return false;  // our window itself: nothing of a frame in the way
      top = w;
      Window up = 0;
      children_of(w, &up);
      w = up;
    }
    Window client = client_below(display_, top, 3);
    if (client == 0 || pid_of(client) != ::getpid() || !passes_clicks(client) || passes_clicks(top))
      return false;
    XShapeCombineRectangles(display_, top, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    XSync(display_, False);
    return true;
  }

  bool ours(Window window) { return window_is_ours(display_, window); }

  // A click for the model never reaches one of our windows: the main panel lets clicks through
  // while a sequence runs, and this waits for the server to route them past it (the window
  // manager's frame follows the panel's shape a moment later). When the pointer is clear, the
  // server is left grabbed in `grab` until the caller's press is sent: a window shown again just
  // before gets a new frame from the window manager, which could otherwise come under the pointer
  // between the check and the press and take the press, so that the click did nothing.
  core::Result<void> pointer_clear_of_ours(std::optional<ServerGrab>& grab) {
    const auto deadline = std::chrono::steady_clock::now() + kClickThroughLimit;
    for (;;) {
      grab.emplace(display_);
      XSync(display_, False);
      const Window under = window_under_pointer(display_);
      if (!ours(under)) return {};
      grab.reset();
      if (let_frame_pass(under)) continue;
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(kPoll);
    }
    core::log("computer", "a click for the model refused: the pointer is over our own window");
    return core::fail(std::string(platform::kClickOnOurs));
  }

  void remember_click() {
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (XQueryPointer(display_, root_, &root, &child, &rx, &ry, &wx, &wy, &mask))
      last_click_ = std::pair(rx, ry);
  }

  bool focus_on_an_app() {
    XSync(display_, False);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    return focus != None && focus != PointerRoot && !ours(focus);
  }

  std::vector<Window> window_list(const char* name) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<Window> out;
    if (XGetWindowProperty(display_, root_, atom(name), 0, 65536, False, XA_WINDOW, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr) {
      if (format == 32) {
        auto* list = reinterpret_cast<Window*>(data);
        out.assign(list, list + count);
      }
      XFree(data);
    }
    return out;
  }

  // Where keys for the model go when our window has the focus, best first: the app window under
  // the last click, the active window, the topmost app window.
  std::vector<Window> focus_candidates() {
    std::vector<Window> clients = window_list("_NET_CLIENT_LIST_STACKING");
    if (clients.empty()) clients = window_list("_NET_CLIENT_LIST");
    struct Shown {
      Window window;
      ScreenRect rect;
    };
    std::vector<Shown> apps;  // bottom to top
    for (Window client : clients) {
      XWindowAttributes attributes{};
      if (!XGetWindowAttributes(display_, client, &attributes) ||
          attributes.map_state != IsViewable || ours(client))
        continue;
      int x = 0, y = 0;
      Window child = 0;
      XTranslateCoordinates(display_, client, root_, 0, 0, &x, &y, &child);
      apps.push_back({client, {x, y, attributes.width, attributes.height}});
    }
    std::vector<Window> out;
    auto add = [&out](Window w) {
      if (w != 0 && std::find(out.begin(), out.end(), w) == out.end()) out.push_back(w);
    };
    if (last_click_) {
      const auto [px, py] = *last_click_;
      for (auto it = apps.rbegin(); it != apps.rend(); ++it) {
        const ScreenRect& r = it->rect;
        if (px >= r.x && py >= r.y && px < r.x + r.width && py < r.y + r.height) {
          add(it->window);
          break;
        }
      }
    }
    for (Window active : window_list("_NET_ACTIVE_WINDOW"))
      for (const Shown& app : apps)
        if (app.window == active) add(active);
    if (!apps.empty()) add(apps.back().window);
    return out;
  }

  // Asks the window manager to activate the window (as a pager would, which it obeys) and sets
  // the focus directly too, for a desktop without one.
  void activate(Window client) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = client;
    event.xclient.message_type = atom("_NET_ACTIVE_WINDOW");
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSetInputFocus(display_, client, RevertToParent, CurrentTime);
    XSync(display_, False);
  }

  std::mutex mutex_;
  Display* display_;
  Window root_;
  bool shm_ = false;
  ShmBuffer shm_buffer_;
  std::unique_ptr<platform::ProcessInput> keys_;
  // Root position of the last button press for the model.
  std::optional<std::pair<int, int>> last_click_;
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
    XCloseDisplay(display);
    core::log("computer", "the X server has no XTest: the computer tool is unavailable");
    return platform::make_unavailable_screen("computer control: the X server has no XTest");
  }
  adopt_x_errors(display);
  return std::make_unique<X11Screen>(display, make_xtest_input());
}

}  // namespace linux_x11
