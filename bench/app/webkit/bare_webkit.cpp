// A bare WebKitGTK program, the yardstick for the program's own web windows: N windows (default
// 1), each a web view with the default context showing a small page. It prints
// "ready <ms since start>" once every page has loaded, then idles until killed.
//   bench_bare_webkit [N]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

const auto kStart = std::chrono::steady_clock::now();
int g_loading = 0;

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED || --g_loading != 0) return;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - kStart);
  std::printf("ready %lld\n", static_cast<long long>(elapsed.count()));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const int windows = argc > 1 ? std::atoi(argv[1]) : 1;
  g_loading = windows;
  for (int i = 0; i < windows; ++i) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 300, 300);
    GtkWidget* view = webkit_web_view_new();
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                              "<!doctype html><html><body><p>bare</p></body></html>", nullptr);
    gtk_widget_show_all(window);
  }
  gtk_main();
  return 0;
}
