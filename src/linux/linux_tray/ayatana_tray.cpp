#include "linux_tray/ayatana_tray.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"
#include "linux_webkit/menu_trigger.h"

namespace linux_tray {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kItemPathPrefix = "/org/ayatana/NotificationItem/";

// Whether a system tray of the older kind (XEmbed) runs on the display: without a StatusNotifier
// host the indicator falls back to an icon there, which such a tray shows. Main thread.
bool xembed_tray_present() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
  return XGetSelectionOwner(x, XInternAtom(x, selection.c_str(), False)) != None;
}

// Whether a StatusNotifier watcher owns its name on the session bus now. Any thread.
bool watcher_on_bus() {
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (session == nullptr) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      session, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 1500, nullptr, nullptr);
  g_object_unref(session);
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

// Said once when no StatusNotifier host shows the item: where the icon is then, in the tray's
// words.
void log_without_host(std::string_view why) {
  if (xembed_tray_present()) {
    core::log("tray", "{}; the tray icon is shown in the system tray (XEmbed), without its title",
              why);
    return;
  }
  core::log("tray",
            "{} and no system tray; the tray icon is not shown. Its menu opens with a right click "
            "on the floating bar; start the program again to bring a hidden bar back",
            why);
}

// The indicator's id on the bus: the program's name before the item's own, so that hosts tell
// this program's items from other programs' "main".
std::string indicator_id(std::string_view id) {
  const char* program = g_get_prgname();
  if (program == nullptr || *program == '\0') return std::string(id);
  return std::string(program) + "-" + std::string(id);
}

// The object path under which the indicator with `id` is exported (the indicator's own rule).
std::string tray_item_path(std::string_view id) {
  std::string clean(id);
  for (char& c : clean) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!keep) c = '_';
  }
  return kItemPathPrefix + clean;
}

class AyatanaMenuItem final : public platform::TrayMenuItem {
 public:
  AyatanaMenuItem(std::shared_ptr<platform::MainThread> main_thread, GtkWidget* widget)
      : main_thread_(std::move(main_thread)), widget_(widget) {
    g_object_ref(widget_);
  }
  ~AyatanaMenuItem() override {
    // The last reference may go on any thread; the widget is let go on the main thread.
    GtkWidget* widget = widget_;
    main_thread_->post([widget] { g_object_unref(widget); });
  }

  void set_text(std::string text) override {
    main_thread_->post([widget = widget_, text = std::move(text)] {
      gtk_menu_item_set_label(GTK_MENU_ITEM(widget), text.c_str());
    });
  }
  void set_enabled(bool enabled) override {
    main_thread_->post([widget = widget_, enabled] { gtk_widget_set_sensitive(widget, enabled); });
  }

 private:
  std::shared_ptr<platform::MainThread> main_thread_;
  GtkWidget* widget_;  // one reference held; used on the main thread only
};

// One indicator. Its toolkit objects are made, changed and used on the main thread only.
class AyatanaItem final : public platform::TrayItem,
                          public std::enable_shared_from_this<AyatanaItem> {
 public:
  AyatanaItem(std::shared_ptr<platform::MainThread> main_thread, platform::TraySpec spec,
              std::shared_ptr<const std::atomic<bool>> host_shown)
      : main_thread_(std::move(main_thread)),
        spec_(std::move(spec)),
        host_shown_(std::move(host_shown)) {}

  // Main thread: a panel started or stopped showing items. The name is the title only where a
  // panel reads it: without one the indicator's fallback icon window would carry it, and share
  // its title with the program's main window.
  void host_changed() {
    if (indicator_ != nullptr && !own_title_) app_indicator_set_title(indicator_, idle_title());
  }

  // Main thread.
  core::Result<void> make() {
    const std::string id = indicator_id(spec_.id);
    path_ = tray_item_path(id);
    indicator_ = app_indicator_new(id.c_str(), spec_.icon.c_str(),
                                   APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (indicator_ == nullptr) return core::fail("cannot make the menu-bar item " + spec_.id);
    GtkWidget* menu = gtk_menu_new();
    for (const auto& entry : spec_.menu) {
      GtkWidget* widget = entry.separator ? gtk_separator_menu_item_new()
                                          : gtk_menu_item_new_with_label(entry.text.c_str());
      gtk_widget_set_sensitive(widget, entry.enabled);
      if (!entry.separator) {
        auto* chosen = new Chosen{weak_from_this(), entry.id};
        g_signal_connect_data(
            widget, "activate", G_CALLBACK(on_activate), chosen,
            [](gpointer data, GClosure*) { delete static_cast<Chosen*>(data); }, GConnectFlags{});
        items_.emplace(entry.id, std::make_shared<AyatanaMenuItem>(main_thread_, widget));
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    }
    gtk_widget_show_all(menu);
    app_indicator_set_menu(indicator_, GTK_MENU(menu));
    menu_ = menu;
    apply_tooltip(spec_.tooltip);
    app_indicator_set_title(indicator_, idle_title());
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return {};
  }

  void set_title(std::optional<std::string> title) override {
    main_thread_->post([weak = weak_from_this(), title = std::move(title)] {
      auto self = weak.lock();
      if (!self || self->indicator_ == nullptr) return;
      const char* text = title ? title->c_str() : "";
      self->own_title_ = title.has_value();
      app_indicator_set_title(self->indicator_, title ? text : self->idle_title());
      app_indicator_set_label(self->indicator_, text, text);
    });
  }

  void set_tooltip(std::string text) override {
    main_thread_->post([weak = weak_from_this(), text = std::move(text)] {
      if (auto self = weak.lock(); self && self->indicator_ != nullptr) self->apply_tooltip(text);
    });
  }

  bool popup_menu() override {
    if (menu_ == nullptr) return false;
    gtk_menu_popup_at_pointer(GTK_MENU(menu_), linux_webkit::menu_trigger());
    return true;
  }

  std::shared_ptr<platform::TrayMenuItem> menu_item(std::string_view id) override {
    auto found = items_.find(std::string(id));
    return found == items_.end() ? nullptr : found->second;
  }

  const std::string& id() const { return spec_.id; }
  const std::string& path() const { return path_; }

  // Main thread: the host's activation of the icon.
  void icon_activated() {
    if (spec_.on_icon)
      spec_.on_icon(platform::TrayClick{platform::TrayButton::left, platform::TrayButtonState::up});
  }

 private:
  struct Chosen {
    std::weak_ptr<AyatanaItem> item;
    std::string id;
  };

  static void on_activate(GtkMenuItem*, gpointer data) {
    auto* chosen = static_cast<Chosen*>(data);
    auto self = chosen->item.lock();
    if (self && self->spec_.on_menu) self->spec_.on_menu(chosen->id);
  }

  // The indicator has no tooltip; its icon's description is what hosts and screen readers read.
  void apply_tooltip(const std::string& text) {
    app_indicator_set_icon_full(indicator_, spec_.icon.c_str(), text.c_str());
  }

  std::shared_ptr<platform::MainThread> main_thread_;
  const platform::TraySpec spec_;
  std::string path_;
  // The title without one of its own: the program's name where a panel shows the item.
  const char* idle_title() const { return host_shown_->load() ? spec_.name.c_str() : ""; }

  std::shared_ptr<const std::atomic<bool>> host_shown_;
  bool own_title_ = false;             // main thread
  AppIndicator* indicator_ = nullptr;  // lives as long as the process; never freed
  GtkWidget* menu_ = nullptr;          // the indicator holds it
  // Filled by make() before the item is handed out, read-only afterwards.
  std::map<std::string, std::shared_ptr<AyatanaMenuItem>, std::less<>> items_;
};

class AyatanaTray final : public platform::Tray, public std::enable_shared_from_this<AyatanaTray> {
 public:
  explicit AyatanaTray(std::shared_ptr<platform::MainThread> main_thread)
      : main_thread_(std::move(main_thread)) {}

  ~AyatanaTray() override {
    if (connection_ != nullptr) {
      if (filter_ != 0) g_dbus_connection_remove_filter(connection_, filter_);
      if (watch_ != 0) g_bus_unwatch_name(watch_);
      g_object_unref(connection_);
    }
  }

  core::Result<std::shared_ptr<platform::TrayItem>> make_item(platform::TraySpec spec) override {
    core::Result<std::shared_ptr<platform::TrayItem>> result = core::fail("not made");
    main_thread_->run_and_wait([&] {
      if (find(spec.id)) {
        result = core::fail("a menu-bar item " + spec.id + " exists already");
        return;
      }
      watch_bus();
      auto item = std::make_shared<AyatanaItem>(main_thread_, std::move(spec), shown_);
      if (auto made = item->make(); !made) {
        result = std::unexpected(made.error());
        return;
      }
      {
        std::lock_guard lock(mutex_);
        items_.push_back(item);
      }
      result = item;
    });
    return result;
  }

  // The indicator has none (see apply_tooltip).
  bool shows_tooltips() const override { return false; }

  // A StatusNotifier host shows the item, or a system tray shows the indicator's fallback icon.
  // The bus watch answers only once the main loop turns: until then the bus is asked directly.
  bool shown() const override {
    if (shown_->load() || watcher_on_bus()) return true;
    bool present = false;
    main_thread_->run_and_wait([&present] { present = xembed_tray_present(); });
    return present;
  }

  std::shared_ptr<platform::TrayItem> find(std::string_view id) override {
    std::lock_guard lock(mutex_);
    for (const auto& item : items_)
      if (item->id() == id) return item;
    return nullptr;
  }

 private:
  // What the bus filter reaches from the bus's own thread.
  struct FilterState {
    std::weak_ptr<AyatanaTray> tray;
  };

  // Main thread, once: follows the watcher (to say once that nothing is shown without one) and
  // catches the host's activation of the icon, which the indicator itself ignores.
  void watch_bus() {
    if (watching_) return;
    watching_ = true;
    GError* error = nullptr;
    connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (connection_ == nullptr) {
      told_no_host_.store(true);
      log_without_host(std::string("no session bus (") +
                       (error != nullptr ? error->message : "unknown") + ")");
      g_clear_error(&error);
      return;
    }
    // The filter runs on the bus's thread and may outlive its removal: its state is freed by GIO.
    filter_ =
        g_dbus_connection_add_filter(connection_, on_message, new FilterState{weak_from_this()},
                                     [](gpointer data) { delete static_cast<FilterState*>(data); });
    watch_ =
        g_bus_watch_name_on_connection(connection_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                       on_watcher_appeared, on_watcher_vanished, this, nullptr);
  }

  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    auto* self = static_cast<AyatanaTray*>(data);
    self->shown_->store(true);
    self->tell_items();
  }

  void tell_items() {
    std::vector<std::shared_ptr<AyatanaItem>> items;
    {
      std::lock_guard lock(mutex_);
      items = items_;
    }
    for (const auto& item : items)
      item->host_changed();
  }

  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<AyatanaTray*>(data);
    self->shown_->store(false);
    self->tell_items();
    if (self->told_no_host_.exchange(true)) return;
    log_without_host("no StatusNotifier host on the session bus");
  }

  // The bus's worker thread: sees every incoming message before it is dispatched. An activation
  // of one of our icons is handed to the main thread; every message goes on unchanged.
  static GDBusMessage* on_message(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                                  gpointer data) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
      return message;
    const char* interface = g_dbus_message_get_interface(message);
    const char* member = g_dbus_message_get_member(message);
    const char* path = g_dbus_message_get_path(message);
    if (interface == nullptr || member == nullptr || path == nullptr ||
        std::string_view(interface) != kItemInterface ||
        !std::string_view(path).starts_with(kItemPathPrefix)) {
      return message;
    }
    const std::string_view name(member);
    if (name != "Activate" && name != "SecondaryActivate" && name != "XAyatanaSecondaryActivate")
      return message;
    auto* state = static_cast<FilterState*>(data);
    if (auto tray = state->tray.lock()) {
      tray->main_thread_->post([weak = state->tray, target = std::string(path)] {
        auto tray = weak.lock();
        if (!tray) return;
        std::vector<std::shared_ptr<AyatanaItem>> items;
        {
          std::lock_guard lock(tray->mutex_);
          items = tray->items_;
        }
        for (const auto& item : items)
          if (item->path() == target) item->icon_activated();
      });
    }
    return message;
  }

  std::shared_ptr<platform::MainThread> main_thread_;
  std::mutex mutex_;  // guards items_
  std::vector<std::shared_ptr<AyatanaItem>> items_;
  // Main thread only.
  bool watching_ = false;
  GDBusConnection* connection_ = nullptr;
  guint filter_ = 0;
  guint watch_ = 0;
  std::atomic<bool> told_no_host_{false};
  std::shared_ptr<std::atomic<bool>> shown_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace

bool icon_theme_has(std::string_view name) {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  return theme != nullptr && gtk_icon_theme_has_icon(theme, std::string(name).c_str());
}

std::shared_ptr<platform::Tray> make_ayatana_tray(
    std::shared_ptr<platform::MainThread> main_thread) {
  return std::make_shared<AyatanaTray>(std::move(main_thread));
}

}  // namespace linux_tray
