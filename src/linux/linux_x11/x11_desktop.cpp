#include "linux_x11/x11_desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/Xcomposite.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/log.h"
#include "core/text.h"

namespace linux_x11 {
namespace {

using platform::RunningApp;
using platform::WindowInfo;

// X errors of our own connections (a window that vanished between two requests) are noted and
// dropped; others go to the handler that was installed before ours. Xlib has one handler per
// process, so every connection this module opens is listed here, not just the latest.
std::mutex g_displays_mutex;
std::vector<Display*> g_displays;
std::unordered_map<Display*, std::uint64_t> g_error_counts;
std::atomic<bool> g_failed{false};
XErrorHandler g_previous = nullptr;

bool is_ours(Display* display) {
  std::lock_guard lock(g_displays_mutex);
  return std::find(g_displays.begin(), g_displays.end(), display) != g_displays.end();
}

int on_x_error(Display* display, XErrorEvent* event) {
  if (is_ours(display)) {
    g_failed = true;
    std::lock_guard lock(g_displays_mutex);
    ++g_error_counts[display];
    return 0;
  }
  return g_previous ? g_previous(display, event) : 0;
}

struct AppInfoDeleter {
  void operator()(GAppInfo* info) const { g_object_unref(info); }
};
using AppInfo = std::unique_ptr<GAppInfo, AppInfoDeleter>;

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text;
}

// The fields of a process's /proc stat line after its name, from its state on; nothing when the
// process is gone. The name in parentheses may hold spaces and parentheses: it ends at the last
// ") ".
std::optional<std::string> stat_after_name(std::int32_t pid) {
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(") ");
  if (close == std::string::npos || close + 2 >= stat.size()) return std::nullopt;
  return stat.substr(close + 2);
}

// A process that has ended, even one whose parent has not reaped it yet.
bool process_ended(std::int32_t pid) {
  const auto stat = stat_after_name(pid);
  if (!stat) return true;
  const char state = stat->front();
  return state == 'Z' || state == 'X';
}

// How long a process has run: its start (in clock ticks since boot) against the time since boot.
std::optional<std::chrono::milliseconds> age_of(std::int32_t pid) {
  const auto stat = stat_after_name(pid);
  if (!stat) return std::nullopt;
  std::istringstream fields(*stat);
  // The start time is the 22nd field, the 20th after the name.
  double start_ticks = 0;
  std::string skipped;
  for (int i = 0; i < 19; ++i)
    fields >> skipped;
  fields >> start_ticks;
  double since_boot = 0;
  std::istringstream uptime(read_text("/proc/uptime"));
  const long ticks = ::sysconf(_SC_CLK_TCK);
  if (!fields || !(uptime >> since_boot) || ticks <= 0) return std::nullopt;
  const double age = since_boot - start_ticks / static_cast<double>(ticks);
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::max(0.0, age) * 1000));
}

// The program a process runs (its executable's file name, lowercased), and its process name.
std::pair<std::string, std::string> program_of(std::int32_t pid) {
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  std::string program = error ? std::string() : core::to_lower(exe.filename().string());
  std::string comm = read_text("/proc/" + std::to_string(pid) + "/comm");
  return {program, core::to_lower(core::trim(comm))};
}

// A program's name without the extension some programs run under: LibreOffice is named soffice
// on the accessibility bus and in its launcher, and its process runs soffice.bin.
std::string without_extension(const std::string& program) {
  const auto dot = program.rfind('.');
  if (dot == std::string::npos || dot == 0) return program;
  return program.substr(0, dot);
}

// An X display's name without its screen number (":1" for ":1.0").
std::string without_screen(std::string_view display) {
  auto colon = display.rfind(':');
  auto dot = display.find('.', colon == std::string_view::npos ? 0 : colon);
  return std::string(display.substr(0, dot));
}

// The X display a process was started on (its DISPLAY); empty when it has none.
std::string display_of(std::int32_t pid) {
  std::string environment = read_text("/proc/" + std::to_string(pid) + "/environ");
  constexpr std::string_view kKey = "DISPLAY=";
  for (std::size_t at = 0; at < environment.size();) {
    std::size_t end = environment.find('\0', at);
    if (end == std::string::npos) end = environment.size();
    std::string_view entry(environment.data() + at, end - at);
    if (entry.starts_with(kKey)) return without_screen(entry.substr(kKey.size()));
    at = end + 1;
  }
  return {};
}

// The parts of a /proc file whose entries end with a zero byte (environ, cmdline).
std::vector<std::string> nul_separated(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\0', at);
    if (end == std::string::npos) end = text.size();
    out.emplace_back(text, at, end - at);
    at = end + 1;
  }
  return out;
}

std::string entry_id(GAppInfo* info) {
  std::string id = g_app_info_get_id(info) ? g_app_info_get_id(info) : "";
  if (id.ends_with(".desktop")) id.resize(id.size() - 8);
  return id;
}

class X11Session final : public platform::Workspace, public platform::WindowServer {
 public:
  explicit X11Session(Display* display) : display_(display) {
    root_ = DefaultRootWindow(display_);
    int event_base = 0, error_base = 0;
    composite_ = XCompositeQueryExtension(display_, &event_base, &error_base);
    int major = 0, minor = 0;
    resources_ = XResQueryExtension(display_, &event_base, &error_base) &&
                 XResQueryVersion(display_, &major, &minor) &&
                 (major > 1 || (major == 1 && minor >= 2));
    // Every top-level window then draws into a pixmap of its own, from which a capture reads
    // the window even where another one covers it. The server still shows the screen as before.
    if (composite_) {
      XCompositeRedirectSubwindows(display_, root_, CompositeRedirectAutomatic);
      XSync(display_, False);
    }
  }
  ~X11Session() override {
    release_x_errors(display_);
    XCloseDisplay(display_);
  }

  // --- Workspace ---
  std::vector<RunningApp> running_apps() override {
    std::lock_guard lock(mutex_);
    std::vector<RunningApp> apps;
    for (Window window : window_property(root_, "_NET_CLIENT_LIST")) {
      std::int32_t pid = window_pid(window);
      if (pid <= 0) continue;
      if (std::any_of(apps.begin(), apps.end(), [&](const RunningApp& a) { return a.pid == pid; }))
        continue;
      apps.push_back(describe(pid, window));
    }
    return apps;
  }

  std::optional<RunningApp> app_for_pid(std::int32_t pid) override {
    // kill(0, 0) and kill(-1, 0) speak of process groups and succeed; they name no app.
    if (pid <= 0) return std::nullopt;
    if (::kill(pid, 0) != 0 && errno == ESRCH) return std::nullopt;
    if (process_ended(pid)) return std::nullopt;
    std::lock_guard lock(mutex_);
    std::optional<Window> window;
    for (Window w : window_property(root_, "_NET_CLIENT_LIST")) {
      if (window_pid(w) == pid) {
        window = w;
        break;
      }
    }
    RunningApp app = describe(pid, window);
    return app;
  }

  std::optional<RunningApp> frontmost_app() override {
    std::lock_guard lock(mutex_);
    auto active = window_property(root_, "_NET_ACTIVE_WINDOW");
    if (active.empty() || active.front() == None) return std::nullopt;
    std::int32_t pid = window_pid(active.front());
    if (pid <= 0) return std::nullopt;
    return describe(pid, active.front());
  }

  std::int32_t own_pid() override { return static_cast<std::int32_t>(::getpid()); }

  std::optional<std::int32_t> running_process(std::string_view app) override {
    std::vector<std::string> programs{core::to_lower(core::trim(app))};
    std::string display;
    {
      std::lock_guard lock(mutex_);
      display = without_screen(DisplayString(display_));
      if (AppInfo info = find_installed(core::trim(app))) {
        if (const char* executable = g_app_info_get_executable(info.get()))
          programs.push_back(core::to_lower(std::filesystem::path(executable).filename().string()));
      }
    }
    // The kernel keeps 15 bytes of a process name.
    constexpr std::size_t kCommLength = 15;
    const auto own = static_cast<std::int32_t>(::getpid());
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
      const std::string name = entry.path().filename().string();
      if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
      const auto pid = static_cast<std::int32_t>(std::stol(name));
      struct stat info {};
      if (pid == own || ::stat(entry.path().c_str(), &info) != 0 || info.st_uid != ::getuid())
        continue;
      auto [program, comm] = program_of(pid);
      bool named = std::any_of(programs.begin(), programs.end(), [&](const std::string& p) {
        return !p.empty() && (p == program || p.substr(0, kCommLength) == comm ||
                              p == without_extension(program) || p == without_extension(comm));
      });
      // Only a process on this desktop is the app: the same program on another display (another
      // session of this user) is not, and this desktop would never show its window.
      if (named && !process_ended(pid) && display_of(pid) == display) return pid;
    }
    return std::nullopt;
  }

  std::optional<std::chrono::milliseconds> process_age(std::int32_t pid) override {
    if (pid <= 0) return std::nullopt;
    return age_of(pid);
  }

  std::optional<std::int32_t> window_process(std::string_view title) override {
    const std::string wanted = core::to_lower(core::trim(title));
    if (wanted.empty()) return std::nullopt;
    std::lock_guard lock(mutex_);
    for (Window window : window_property(root_, "_NET_CLIENT_LIST")) {
      if (core::to_lower(core::trim(window_title(window))) != wanted) continue;
      if (const std::int32_t pid = window_pid(window); pid > 0) return pid;
    }
    return std::nullopt;
  }

  core::Result<void> launch(std::string_view app) override {
    AppInfo info = find_installed(app);
    if (!info) return core::fail("no installed app is named " + std::string(app));
    GError* error = nullptr;
    // A start-up id whose time is the X server's first moment: a window manager that prevents
    // focus stealing leaves the new window below the one the user works in, since the user has
    // acted since then. (Without any input since the server started, openbox focuses it anyway.)
    GAppLaunchContext* context = g_app_launch_context_new();
    const std::string startup =
        "marrowlight-" + std::to_string(::getpid()) + "-" + std::to_string(++launches_) + "_TIME1";
    g_app_launch_context_setenv(context, "DESKTOP_STARTUP_ID", startup.c_str());
    // GIO starts the entry's command line as an argument list, without a shell.
    const bool started = g_app_info_launch(info.get(), nullptr, context, &error);
    g_object_unref(context);
    if (!started) {
      std::string message = error ? error->message : "launch failed";
      if (error) g_error_free(error);
      return core::fail(message);
    }
    return {};
  }

  bool is_hidden(std::int32_t pid) override {
    std::lock_guard lock(mutex_);
    bool any = false;
    for (Window window : window_property(root_, "_NET_CLIENT_LIST")) {
      if (window_pid(window) != pid) continue;
      any = true;
      if (!has_state(window, "_NET_WM_STATE_HIDDEN")) return false;
    }
    return any;
  }

  void unhide(std::int32_t pid) override {
    std::lock_guard lock(mutex_);
    for (Window window : window_property(root_, "_NET_CLIENT_LIST")) {
      if (window_pid(window) != pid || !has_state(window, "_NET_WM_STATE_HIDDEN")) continue;
      // Asking the window manager to activate a minimised window restores it.
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = window;
      event.xclient.message_type = atom("_NET_ACTIVE_WINDOW");
      event.xclient.format = 32;
      event.xclient.data.l[0] = 2;  // from a pager: the user's own request
      event.xclient.data.l[1] = CurrentTime;
      XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    }
    XSync(display_, False);
  }

  std::optional<platform::FrontWindow> front_window() override {
    std::lock_guard lock(mutex_);
    auto active = window_property(root_, "_NET_ACTIVE_WINDOW");
    if (active.empty() || active.front() == None) return std::nullopt;
    const std::int32_t pid = window_pid(active.front());
    if (pid <= 0) return std::nullopt;
    return platform::FrontWindow{pid, active.front()};
  }

  bool activate(std::int32_t pid, std::optional<std::uint64_t> wanted) override {
    if (pid <= 0) return false;
    std::lock_guard lock(mutex_);
    // The stacking list runs from bottom to top, so the last match is the topmost.
    std::optional<Window> chosen, topmost_shown, topmost;
    for (Window window : window_property(root_, "_NET_CLIENT_LIST_STACKING")) {
      if (window_pid(window) != pid) continue;
      if (wanted && window == *wanted) chosen = window;
      topmost = window;
      if (!has_state(window, "_NET_WM_STATE_HIDDEN")) topmost_shown = window;
    }
    if (!chosen) chosen = topmost_shown ? topmost_shown : topmost;
    if (!chosen) return false;
    // The window manager raises, restores and focuses the window it is asked to activate.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = *chosen;
    event.xclient.message_type = atom("_NET_ACTIVE_WINDOW");
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // from a pager: the user's own request, never refused as theft
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display_, False);
    return true;
  }

  // --- WindowServer ---
  std::optional<std::vector<WindowInfo>> windows() override {
    std::lock_guard lock(mutex_);
    auto stacking = window_property(root_, "_NET_CLIENT_LIST_STACKING");
    std::vector<WindowInfo> out;
    for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
      Window window = *it;
      XWindowAttributes attributes{};
      g_failed = false;
      if (!XGetWindowAttributes(display_, window, &attributes) || g_failed) continue;
      if (attributes.map_state != IsViewable || has_state(window, "_NET_WM_STATE_HIDDEN")) continue;
      out.push_back(WindowInfo{window, window_pid(window), is_normal(window)});
    }
    return out;
  }

  // Where on the screen the inside of the app's window of this size starts; with several, the
  // topmost. A window drawn with its own resize border (GTK 4's decorations without a
  // compositor) is larger than its inside by the same border on every side; one of exactly this
  // size is taken first. Nothing when the app shows no window of that size.
  std::optional<std::pair<int, int>> client_origin(std::int32_t pid, int width, int height) {
    constexpr int kMostBorder = 64;
    std::lock_guard lock(mutex_);
    std::optional<std::pair<int, int>> exact, bordered;
    for (Window window : window_property(root_, "_NET_CLIENT_LIST_STACKING")) {
      if (window_pid(window) != pid) continue;
      XWindowAttributes attributes{};
      g_failed = false;
      if (!XGetWindowAttributes(display_, window, &attributes) || g_failed) continue;
      const int extra = attributes.width - width;
      if (attributes.map_state != IsViewable || extra < 0 || extra % 2 != 0 ||
          extra > 2 * kMostBorder || attributes.height - height != extra)
        continue;
      int x = 0, y = 0;
      Window unused = 0;
      if (!XTranslateCoordinates(display_, window, root_, 0, 0, &x, &y, &unused) || g_failed)
        continue;
      (extra == 0 ? exact : bordered) = std::pair{x + extra / 2, y + extra / 2};
    }
    return exact ? exact : bordered;
  }

  core::Result<platform::WindowPixels> capture_window(std::uint64_t id) override {
    std::lock_guard lock(mutex_);
    Window window = static_cast<Window>(id);
    g_failed = false;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, window, &attributes) || g_failed)
      return core::fail(std::string(platform::kCaptureWindowGone));
    if (attributes.map_state != IsViewable)
      return core::fail(std::string(platform::kCaptureNotViewable));
    // Without Composite the server keeps no pixels of a window apart from the screen's.
    if (!composite_) return core::fail(std::string(platform::kCaptureNoComposite));
    // The window's content from the off-screen pixmap of its top-level frame, which the X
    // server keeps up to date since the frames were redirected: a window placed over it does
    // not show.
    XImage* image = nullptr;
    Window top = window;
    if (composite_) top = toplevel_of(window);
    int x = 0, y = 0;
    Window unused = 0;
    if (composite_ && top != 0 &&
        XTranslateCoordinates(display_, window, top, 0, 0, &x, &y, &unused) && !g_failed) {
      Pixmap pixmap = XCompositeNameWindowPixmap(display_, top);
      XSync(display_, False);
      if (!g_failed) {
        image = XGetImage(display_, pixmap, x, y, attributes.width, attributes.height, AllPlanes,
                          ZPixmap);
        XSync(display_, False);
      }
      XFreePixmap(display_, pixmap);
      XSync(display_, False);
    }
    if (image == nullptr || g_failed) {
      if (image) XDestroyImage(image);
      return core::fail(std::string(platform::kCaptureUnreadable));
    }
    platform::WindowPixels pixels;
    pixels.width = image->width;
    pixels.height = image->height;
    if (image->bits_per_pixel == 32) {
      pixels.stride = static_cast<std::size_t>(image->bytes_per_line);
      pixels.bgra.assign(reinterpret_cast<std::uint8_t*>(image->data),
                         reinterpret_cast<std::uint8_t*>(image->data) +
                             pixels.stride * static_cast<std::size_t>(image->height));
    } else {
      pixels.stride = static_cast<std::size_t>(image->width) * 4;
      pixels.bgra.resize(pixels.stride * static_cast<std::size_t>(image->height));
      for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
          unsigned long p = XGetPixel(image, x, y);
          std::uint8_t* out = pixels.bgra.data() + y * pixels.stride + x * 4;
          out[0] = static_cast<std::uint8_t>(p & 0xff);
          out[1] = static_cast<std::uint8_t>((p >> 8) & 0xff);
          out[2] = static_cast<std::uint8_t>((p >> 16) & 0xff);
          out[3] = 0xff;
        }
      }
    }
    XDestroyImage(image);
    return pixels;
  }

 private:
  Atom atom(const char* name) { return XInternAtom(display_, name, False); }

  // The child of the root window that holds `window` (the window manager's frame).
  Window toplevel_of(Window window) {
    Window current = window;
    for (int depth = 0; depth < 64; ++depth) {
      Window root = 0, parent = 0;
      Window* children = nullptr;
      unsigned int count = 0;
      g_failed = false;
      if (!XQueryTree(display_, current, &root, &parent, &children, &count) || g_failed) return 0;
      if (children) XFree(children);
      if (parent == root || parent == 0) return current;
      current = parent;
    }
    return 0;
  }

  std::vector<Window> window_property(Window window, const char* name) {
    return property_words(window, name, XA_WINDOW, 65536);
  }

  std::vector<unsigned long> cardinal_property(Window window, const char* name, Atom kind) {
    return property_words(window, name, kind, 1024);
  }

  // A 32-bit property of `kind` as its words; empty when it is missing, of another format, or the
  // window went away meanwhile.
  std::vector<unsigned long> property_words(Window window, const char* name, Atom kind,
                                            long max_words) {
    std::vector<unsigned long> out;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    g_failed = false;
    if (XGetWindowProperty(display_, window, atom(name), 0, max_words, False, kind, &type, &format,
                           &count, &after, &data) == Success &&
        !g_failed && data && format == 32) {
      auto* words = reinterpret_cast<unsigned long*>(data);
      out.assign(words, words + count);
    }
    if (data) XFree(data);
    return out;
  }

  std::int32_t window_pid(Window window) {
    auto pid = cardinal_property(window, "_NET_WM_PID", XA_CARDINAL);
    if (pid.empty()) return client_pid(window);
    if (pid.front() == 0 || pid.front() > 0x7fffffff) return 0;
    return static_cast<std::int32_t>(pid.front());
  }

  // The process of the X client that made the window, as the X server knows it (a local
  // client's): Xt and Tk programs (xmessage, a Python script's window) name no process on their
  // windows. 0 when the server cannot tell.
  std::int32_t client_pid(Window window) {
    if (!resources_) return 0;
    XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* values = nullptr;
    g_failed = false;
    std::int32_t found = 0;
    if (XResQueryClientIds(display_, 1, &spec, &count, &values) == Success && !g_failed) {
      for (long i = 0; i < count && found == 0; ++i) {
        const pid_t pid = XResGetClientPid(&values[i]);
        if (pid > 0) found = static_cast<std::int32_t>(pid);
      }
    }
    if (values) XResClientIdsDestroy(count, values);
    return found;
  }

  // The window's title: its UTF-8 name, else its plain one.
  std::string window_title(Window window) {
    for (const char* name : {"_NET_WM_NAME", "WM_NAME"}) {
      Atom type = None;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      g_failed = false;
      std::string title;
      if (XGetWindowProperty(display_, window, atom(name), 0, 1024, False, AnyPropertyType, &type,
                             &format, &count, &after, &data) == Success &&
          !g_failed && data && format == 8)
        title.assign(reinterpret_cast<char*>(data), count);
      if (data) XFree(data);
      if (!title.empty()) return title;
    }
    return {};
  }

  bool has_state(Window window, const char* state) {
    auto states = cardinal_property(window, "_NET_WM_STATE", XA_ATOM);
    Atom wanted = atom(state);
    return std::find(states.begin(), states.end(), wanted) != states.end();
  }

  bool is_normal(Window window) {
    auto types = cardinal_property(window, "_NET_WM_WINDOW_TYPE", XA_ATOM);
    if (types.empty()) return true;
    return types.front() == atom("_NET_WM_WINDOW_TYPE_NORMAL") ||
           types.front() == atom("_NET_WM_WINDOW_TYPE_DIALOG");
  }

  std::pair<std::string, std::string> wm_class(Window window) {
    XClassHint hint{};
    g_failed = false;
    std::pair<std::string, std::string> out;
    if (XGetClassHint(display_, window, &hint) && !g_failed) {
      if (hint.res_name) out.first = hint.res_name;
      if (hint.res_class) out.second = hint.res_class;
    }
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return out;
  }

  // The installed entry of a process: the one it was launched from, else the best of the
  // entries that match it. An entry matches by the window's class (the entry's id, the last part
  // of a reverse-domain id, or its StartupWMClass), or by its program when every fixed argument
  // of its command line is in the process's: mousepad's "Text Editor Settings" entry runs
  // "mousepad --preferences" and is not the editor's. A match of both beats either, and of
  // several by the program, the one with more of the process's arguments. An entry that runs
  // in a terminal is not a process's that shows a window of its own.
  AppInfo entry_for(std::int32_t pid, std::optional<Window> window) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::vector<std::string> environment = nul_separated(read_text(proc + "/environ"));
    std::string launched_file, launched_pid;
    for (const auto& entry : environment) {
      if (entry.starts_with("GIO_LAUNCHED_DESKTOP_FILE=")) launched_file = entry.substr(26);
      if (entry.starts_with("GIO_LAUNCHED_DESKTOP_FILE_PID=")) launched_pid = entry.substr(30);
    }
    // The variables pass on to what the launched program starts (a terminal's shell and every
    // program run in it): they name only the process GIO started.
    if (!launched_file.empty() && launched_pid == std::to_string(pid)) {
      if (auto* info = g_desktop_app_info_new_from_filename(launched_file.c_str()))
        return AppInfo(G_APP_INFO(info));
    }
    std::vector<std::string> classes;
    if (window) {
      auto [name, klass] = wm_class(*window);
      if (!klass.empty()) classes.push_back(core::to_lower(klass));
      if (!name.empty()) classes.push_back(core::to_lower(name));
    }
    std::error_code error;
    auto exe = std::filesystem::read_symlink(proc + "/exe", error);
    const std::string program = error ? std::string() : exe.filename().string();
    const std::vector<std::string> arguments = nul_separated(read_text(proc + "/cmdline"));

    GList* all = g_app_info_get_all();
    AppInfo found;
    int best = 0;
    for (GList* item = all; item; item = item->next) {
      auto* info = G_APP_INFO(item->data);
      const int score = entry_score(info, classes, program, arguments, window.has_value());
      if (score > best) {
        best = score;
        found.reset(G_APP_INFO(g_object_ref(info)));
      }
    }
    g_list_free_full(all, g_object_unref);
    return found;
  }

  // How well an entry matches a process (see entry_for); 0 when it does not.
  static int entry_score(GAppInfo* info, const std::vector<std::string>& classes,
                         const std::string& program, const std::vector<std::string>& arguments,
                         bool has_window) {
    GDesktopAppInfo* desktop = G_IS_DESKTOP_APP_INFO(info) ? G_DESKTOP_APP_INFO(info)
                                                           : static_cast<GDesktopAppInfo*>(nullptr);
    if (has_window && desktop && g_desktop_app_info_get_boolean(desktop, "Terminal")) return 0;
    const std::string id = core::to_lower(entry_id(info));
    const std::string tail = id.substr(id.rfind('.') == std::string::npos ? 0 : id.rfind('.') + 1);
    const char* wm = desktop ? g_desktop_app_info_get_startup_wm_class(desktop) : nullptr;
    const std::string startup = wm ? core::to_lower(wm) : std::string();
    const bool by_class = std::any_of(classes.begin(), classes.end(), [&](const std::string& c) {
      return c == id || c == tail || (!startup.empty() && c == startup);
    });
    int by_program = 0;
    const char* executable = g_app_info_get_executable(info);
    if (!program.empty() && executable && std::filesystem::path(executable).filename() == program) {
      by_program = 1;
      for (const auto& fixed : fixed_arguments(info)) {
        if (std::find(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end(), fixed) ==
            arguments.end())
          return by_class ? 1000 : 0;
        ++by_program;
      }
    }
    if (by_class && by_program > 0) return 1000 + by_program;
    if (by_class) return 1000;
    return by_program;
  }

  // The arguments an entry's command line always passes: those after the program, without the
  // codes that stand for files and addresses.
  static std::vector<std::string> fixed_arguments(GAppInfo* info) {
    std::vector<std::string> out;
    const char* line = g_app_info_get_commandline(info);
    gint count = 0;
    gchar** argv = nullptr;
    if (!line || !g_shell_parse_argv(line, &count, &argv, nullptr)) return out;
    for (gint i = 1; i < count; ++i) {
      std::string argument = argv[i];
      if (argument.size() == 2 && argument[0] == '%') continue;
      out.push_back(std::move(argument));
    }
    g_strfreev(argv);
    return out;
  }

  RunningApp describe(std::int32_t pid, std::optional<Window> window) {
    RunningApp app;
    app.pid = pid;
    app.regular = window.has_value();
    if (AppInfo info = entry_for(pid, window)) {
      app.name = g_app_info_get_name(info.get()) ? g_app_info_get_name(info.get()) : "";
      app.app_id = entry_id(info.get());
      if (G_IS_DESKTOP_APP_INFO(info.get())) {
        if (const char* file = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(info.get())))
          app.app_path = file;
      }
    }
    if (app.name.empty() && window) app.name = wm_class(*window).second;
    if (app.name.empty()) {
      std::string comm = read_text("/proc/" + std::to_string(pid) + "/comm");
      app.name = std::string(core::trim(comm));
    }
    return app;
  }

  // An installed app by entry file, id (with or without ".desktop") or name, in any case.
  AppInfo find_installed(std::string_view text) {
    std::string wanted = core::to_lower(text);
    if (text.ends_with(".desktop") && text.find('/') != std::string_view::npos) {
      if (auto* info = g_desktop_app_info_new_from_filename(std::string(text).c_str()))
        return AppInfo(G_APP_INFO(info));
    }
    GList* all = g_app_info_get_all();
    AppInfo found;
    for (GList* item = all; item && !found; item = item->next) {
      auto* info = G_APP_INFO(item->data);
      std::string id = core::to_lower(entry_id(info));
      const char* name = g_app_info_get_name(info);
      if (id == wanted || id + ".desktop" == wanted || (name && core::to_lower(name) == wanted))
        found.reset(G_APP_INFO(g_object_ref(info)));
    }
    g_list_free_full(all, g_object_unref);
    return found;
  }

  std::mutex mutex_;
  Display* display_;
  Window root_ = 0;
  bool composite_ = false;
  // The X-Resource extension, 1.2 or later, which tells a window's process.
  bool resources_ = false;
  std::atomic<std::uint64_t> launches_{0};
};

}  // namespace

void adopt_x_errors(Display* display) {
  {
    std::lock_guard lock(g_displays_mutex);
    g_displays.push_back(display);
  }
  static std::once_flag handler;
  std::call_once(handler, [] { g_previous = XSetErrorHandler(on_x_error); });
}

void release_x_errors(Display* display) {
  std::lock_guard lock(g_displays_mutex);
  std::erase(g_displays, display);
  g_error_counts.erase(display);
}

std::uint64_t x_error_count(Display* display) {
  std::lock_guard lock(g_displays_mutex);
  auto found = g_error_counts.find(display);
  return found == g_error_counts.end() ? 0 : found->second;
}

X11Desktop make_x11_desktop() {
  const char* name = std::getenv("DISPLAY");
  Display* display = (name && *name) ? XOpenDisplay(nullptr) : nullptr;
  if (display == nullptr) {
    core::log("ax", "no X display: apps, windows and captures are unavailable");
    return {platform::make_unavailable_workspace(), platform::make_unavailable_window_server()};
  }
  adopt_x_errors(display);
  auto both = std::make_shared<X11Session>(display);
  // One object serves both interfaces; each owner keeps it alive.
  struct WorkspaceView final : platform::Workspace {
    std::shared_ptr<X11Session> d;
    std::vector<RunningApp> running_apps() override { return d->running_apps(); }
    std::optional<RunningApp> app_for_pid(std::int32_t pid) override { return d->app_for_pid(pid); }
    std::optional<RunningApp> frontmost_app() override { return d->frontmost_app(); }
    std::int32_t own_pid() override { return d->own_pid(); }
    std::optional<std::int32_t> running_process(std::string_view app) override {
      return d->running_process(app);
    }
    std::optional<std::chrono::milliseconds> process_age(std::int32_t pid) override {
      return d->process_age(pid);
    }
    std::optional<std::int32_t> window_process(std::string_view title) override {
      return d->window_process(title);
    }
    core::Result<void> launch(std::string_view app) override { return d->launch(app); }
    bool is_hidden(std::int32_t pid) override { return d->is_hidden(pid); }
    void unhide(std::int32_t pid) override { d->unhide(pid); }
    std::optional<platform::FrontWindow> front_window() override { return d->front_window(); }
    bool activate(std::int32_t pid, std::optional<std::uint64_t> window) override {
      return d->activate(pid, window);
    }
  };
  struct WindowsView final : platform::WindowServer {
    std::shared_ptr<X11Session> d;
    std::optional<std::vector<WindowInfo>> windows() override { return d->windows(); }
    core::Result<platform::WindowPixels> capture_window(std::uint64_t id) override {
      return d->capture_window(id);
    }
  };
  auto workspace = std::make_unique<WorkspaceView>();
  workspace->d = both;
  auto windows = std::make_unique<WindowsView>();
  windows->d = both;
  return {std::move(workspace), std::move(windows),
          [both](std::int32_t pid, int width, int height) {
            return both->client_origin(pid, width, height);
          }};
}

}  // namespace linux_x11
