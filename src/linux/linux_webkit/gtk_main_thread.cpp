// The main thread is the owner of GLib's default main context, where GTK runs.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <atomic>
#include <csignal>
#include <string>
#include <thread>

#include "platform/main_thread.h"

namespace platform {

namespace {

// The thread that started GTK.
std::thread::id g_ui_thread;
// Set once the main loop has returned for good.
std::atomic<bool> g_loop_ended{false};

gboolean run_boxed(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_boxed(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

class GtkMainThread final : public platform::MainThread {
 public:
  void post(std::function<void()> work) override {
    auto* boxed = new std::function<void()>(std::move(work));
    // (GTK started elsewhere than init_ui, as some tests do: invoked as ever.)
    if (g_ui_thread == std::thread::id() || std::this_thread::get_id() == g_ui_thread) {
      g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_boxed, boxed, delete_boxed);
      return;
    }
    // From another thread the work always waits for the main loop: invoking would run it right
    // here whenever no thread runs the loop (before it starts, after it ended), touching GTK off
    // the main thread.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_boxed, boxed, delete_boxed);
    g_source_attach(source, nullptr);
    g_source_unref(source);
  }

  bool is_current() const override { return g_main_context_is_owner(g_main_context_default()); }

  bool ended() const override { return g_loop_ended.load(); }
};

gboolean quit_on_signal(gpointer) {
  quit_ui_loop();
  return G_SOURCE_CONTINUE;
}

}  // namespace

core::Result<void> init_ui() {
  g_ui_thread = std::this_thread::get_id();
  if (gtk_init_check(nullptr, nullptr)) return {};
  const char* display = g_getenv("DISPLAY");
  return core::fail(display != nullptr && *display != '\0'
                        ? std::string("cannot open display ") + display
                        : std::string("no display: DISPLAY is not set"));
}

std::unique_ptr<platform::MainThread> make_main_thread() {
  return std::make_unique<GtkMainThread>();
}

void run_ui_loop() {
  g_unix_signal_add(SIGINT, quit_on_signal, nullptr);
  g_unix_signal_add(SIGTERM, quit_on_signal, nullptr);
  gtk_main();
  g_loop_ended.store(true);
}

void quit_ui_loop() {
  if (gtk_main_level() > 0) gtk_main_quit();
}

}  // namespace platform
