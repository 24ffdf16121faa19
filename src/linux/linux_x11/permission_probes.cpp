// The permission probes of a Linux desktop: the accessibility bus's status over the session bus
// (GDBus), a one-pixel capture of the X root window, and the sources of the PulseAudio (or
// PipeWire's Pulse) server. Each opens its own short connection, so probes never share state.
#include "platform/permission_probes.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gio/gio.h>
#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdlib>
#include <string_view>

#include "core/log.h"
#include "linux_x11/desktop_services.h"
#include "platform/accessibility.h"

namespace linux_x11 {
namespace {

constexpr int kBusTimeoutMs = 1500;
constexpr auto kSoundLimit = std::chrono::milliseconds(1500);

// Why the screen cannot be captured, as the permission rows show it.
constexpr std::string_view kNotX11Reason = "screen capture needs an X11 session";
constexpr std::string_view kNoDisplayReason = "the X display cannot be reached";
constexpr std::string_view kRefusedReason = "the X server refused the capture";
// Why other programs cannot be read, as the Accessibility row shows it. Under Wayland the switch
// changes nothing (the drivers never act there): the row names what helps, an X11 session.
constexpr std::string_view kNoBusReason = "the accessibility bus does not answer";

// org.a11y.Bus's properties on the session bus; the reply, or null when the bus does not answer.
GVariant* a11y_call(const char* method, GVariant* parameters, const GVariantType* reply_type) {
  GError* error = nullptr;
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (session == nullptr) {
    g_error_free(error);
    if (parameters != nullptr) g_variant_unref(g_variant_ref_sink(parameters));
    return nullptr;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      session, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", method,
      parameters, reply_type, G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, &error);
  g_object_unref(session);
  if (reply == nullptr) g_error_free(error);
  return reply;
}

struct SoundProbe {
  pa_context_state_t state = PA_CONTEXT_UNCONNECTED;
  bool listed = false;
  bool found = false;
};

class LinuxProbes final : public platform::PermissionProbes {
 public:
  std::expected<bool, std::string> accessibility_switch() override {
    if (wayland_session()) return std::unexpected(std::string(platform::kX11SessionStep));
    if (!x11_session()) return std::unexpected(std::string(kNoDisplayReason));
    GVariant* reply = a11y_call("Get", g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"),
                                G_VARIANT_TYPE("(v)"));
    if (reply == nullptr) return std::unexpected(std::string(kNoBusReason));
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    const bool on =
        g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return on;
  }

  bool enable_accessibility() override {
    GVariant* reply = a11y_call(
        "Set", g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)),
        nullptr);
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    return true;
  }

  std::expected<void, std::string> capture_screen_pixel() override {
    if (!x11_session()) return std::unexpected(std::string(kNotX11Reason));
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return std::unexpected(std::string(kNoDisplayReason));
    // One pixel at the root's origin: always inside a viewable window, so the request cannot
    // fail for its arguments; a null image means the server refused the capture.
    XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, 1, 1, AllPlanes, ZPixmap);
    const bool captured = image != nullptr;
    if (image != nullptr) XDestroyImage(image);
    XCloseDisplay(display);
    if (!captured) return std::unexpected(std::string(kRefusedReason));
    return {};
  }

  platform::SoundInput sound_input() override {
    pa_mainloop* loop = pa_mainloop_new();
    if (loop == nullptr) return platform::SoundInput::no_server;
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Marrowlight permission check");
    if (context == nullptr) {
      pa_mainloop_free(loop);
      return platform::SoundInput::no_server;
    }
    SoundProbe probe;
    pa_context_set_state_callback(
        context,
        [](pa_context* c, void* data) {
          static_cast<SoundProbe*>(data)->state = pa_context_get_state(c);
        },
        &probe);
    // Never start a server just to ask whether there is one.
    const bool connecting =
        pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
    const auto deadline = std::chrono::steady_clock::now() + kSoundLimit;
    auto run_until = [&](auto done) {
      while (!done()) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        if (pa_mainloop_prepare(loop, static_cast<int>(left.count())) < 0 ||
            pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0) {
          return false;
        }
      }
      return true;
    };
    bool ready = connecting && run_until([&] {
                   return probe.state == PA_CONTEXT_READY || probe.state == PA_CONTEXT_FAILED ||
                          probe.state == PA_CONTEXT_TERMINATED;
                 }) &&
                 probe.state == PA_CONTEXT_READY;
    bool listed = false;
    if (ready) {
      pa_operation* listing = pa_context_get_source_info_list(
          context,
          [](pa_context*, const pa_source_info* info, int eol, void* data) {
            auto* p = static_cast<SoundProbe*>(data);
            if (eol != 0) {
              p->listed = true;
              return;
            }
            // A sink's monitor only hears what the speakers play.
            if (info != nullptr && info->monitor_of_sink == PA_INVALID_INDEX) p->found = true;
          },
          &probe);
      if (listing != nullptr) {
        listed = run_until([&] { return probe.listed; });
        pa_operation_unref(listing);
      }
    }
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_mainloop_free(loop);
    if (!ready || !listed) return platform::SoundInput::no_server;
    return probe.found ? platform::SoundInput::available : platform::SoundInput::none;
  }
};

}  // namespace
}  // namespace linux_x11

namespace platform {

std::unique_ptr<PermissionProbes> make_permission_probes() {
  return std::make_unique<linux_x11::LinuxProbes>();
}

}  // namespace platform
