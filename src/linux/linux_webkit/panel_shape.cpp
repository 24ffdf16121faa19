#include "linux_webkit/panel_shape.h"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

namespace linux_webkit {

namespace {

constexpr int kBand = 8;  // points of the border's band
// The page's warm surface, behind the voice panel's disc when nothing composites it.
constexpr GdkRGBA kPlainBackground = {1.0, 250 / 255.0, 248 / 255.0, 1.0};
constexpr GdkRGBA kClear = {0, 0, 0, 0};
// A page lays itself out anew a moment after its window's size changes: it is read a little
// after the change and again later, so a slow layout on a busy machine is caught too; a page that
// has painted nothing yet (or could not be read) is read again shortly, a bounded number of times.
constexpr guint kReadsAfterAChange[] = {120, 600, 2000, 5000};  // ms
constexpr guint kReadAgain = 500;                               // ms
constexpr int kReadsAgain = 20;

struct Shaped {
  GtkWidget* window;
  GtkWidget* web_view;
  PanelShape shape;
  std::vector<guint> timers;  // reads to come
  int reads_again = 0;        // since the last change
  GCancellable* reading = nullptr;
  cairo_region_t* shown = nullptr;  // the shape last given from a read
};

bool composited(GtkWidget* window) {
  return gdk_screen_is_composited(gtk_widget_get_screen(window)) != FALSE;
}

// The window's shape, and the same on the frames a window manager put around it: a frame made
// when the window was shown again does not always take the window's shape, and would show its
// own black where the window is cut away.
void set_shape(GtkWidget* window, cairo_region_t* region) {
  GdkWindow* native = gtk_widget_get_window(window);
  if (native == nullptr) return;
  gdk_window_shape_combine_region(native, region, 0, 0);
  GdkDisplay* gdk_display = gdk_window_get_display(native);
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display);
  const Window client = GDK_WINDOW_XID(native);
  std::vector<XRectangle> rects;
  if (region != nullptr) {
    for (int i = 0; i < cairo_region_num_rectangles(region); ++i) {
      cairo_rectangle_int_t r;
      cairo_region_get_rectangle(region, i, &r);
      rects.push_back({static_cast<short>(r.x), static_cast<short>(r.y),
                       static_cast<unsigned short>(r.width),
                       static_cast<unsigned short>(r.height)});
    }
  }
  // The window manager may replace its frame meanwhile: a frame gone is no error here.
  gdk_x11_display_error_trap_push(gdk_display);
  for (Window window = client;;) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) break;
    if (children != nullptr) XFree(children);
    if (parent == 0 || parent == root) break;
    if (region == nullptr) {
      XShapeCombineMask(display, parent, ShapeBounding, 0, 0, None, ShapeSet);
    } else {
      // Where the window sits in the frame.
      int x = 0, y = 0;
      Window child = 0;
      XTranslateCoordinates(display, client, parent, 0, 0, &x, &y, &child);
      XShapeCombineRectangles(display, parent, ShapeBounding, x, y, rects.data(),
                              static_cast<int>(rects.size()), ShapeSet, Unsorted);
    }
    window = parent;
  }
  gdk_x11_display_error_trap_pop_ignored(gdk_display);
}

cairo_region_t* edges(int width, int height) {
  const cairo_rectangle_int_t whole{0, 0, width, height};
  const cairo_rectangle_int_t inside{kBand, kBand, std::max(0, width - 2 * kBand),
                                     std::max(0, height - 2 * kBand)};
  cairo_region_t* region = cairo_region_create_rectangle(&whole);
  cairo_region_subtract_rectangle(region, &inside);
  return region;
}

// The disc as one rectangle per row (X shapes are rectangles).
cairo_region_t* disc(int width, int height) {
  cairo_region_t* region = cairo_region_create();
  const double radius = std::min(width, height) / 2.0;
  const double cx = width / 2.0;
  const double cy = height / 2.0;
  for (int y = 0; y < height; ++y) {
    const double dy = y + 0.5 - cy;
    if (dy * dy > radius * radius) continue;
    const double half = std::sqrt(radius * radius - dy * dy);
    const int left = static_cast<int>(std::ceil(cx - half));
    const int right = static_cast<int>(std::floor(cx + half));
    if (right <= left) continue;
    const cairo_rectangle_int_t row{left, y, right - left, 1};
    cairo_region_union_rectangle(region, &row);
  }
  return region;
}

void cancel_reads(Shaped& shaped) {
  for (guint source : std::exchange(shaped.timers, {}))
    g_source_remove(source);
  if (shaped.reading != nullptr) {
    g_cancellable_cancel(shaped.reading);
    g_clear_object(&shaped.reading);
  }
}

void read_later(Shaped& shaped, guint delay);

void on_page_read(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  cairo_surface_t* image =
      webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (image == nullptr) {
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_clear_error(&error);
    // Cancelled: its window went or changed again, and `data` may be gone.
    if (cancelled) return;
    auto* shaped = static_cast<Shaped*>(data);
    g_clear_object(&shaped->reading);
    if (shaped->reads_again++ < kReadsAgain) read_later(*shaped, kReadAgain);
    return;
  }
  auto* shaped = static_cast<Shaped*>(data);
  g_clear_object(&shaped->reading);
  if (!composited(shaped->window)) {
    // Where the page is more than half opaque; a page that paints nothing (yet) shows nothing (its
    // clear window would be black), and is read again.
    cairo_region_t* painted = gdk_cairo_region_create_from_surface(image);
    const bool empty = cairo_region_is_empty(painted);
    set_shape(shaped->window, painted);
    if (empty) {
      cairo_region_destroy(painted);
      painted = nullptr;
    }
    if (shaped->shown != nullptr) cairo_region_destroy(shaped->shown);
    shaped->shown = painted;
    if (empty && shaped->reads_again++ < kReadsAgain) read_later(*shaped, kReadAgain);
  }
  cairo_surface_destroy(image);
}

void read_page(Shaped& shaped) {
  if (composited(shaped.window) || !gtk_widget_get_mapped(shaped.window)) return;
  if (shaped.reading != nullptr) g_cancellable_cancel(shaped.reading);
  g_clear_object(&shaped.reading);
  shaped.reading = g_cancellable_new();
  webkit_web_view_get_snapshot(WEBKIT_WEB_VIEW(shaped.web_view), WEBKIT_SNAPSHOT_REGION_VISIBLE,
                               WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, shaped.reading,
                               on_page_read, &shaped);
}

// A read `delay` ms from now; the timer forgets itself when it fires.
void read_later(Shaped& shaped, guint delay) {
  struct Later {
    Shaped* shaped;
    guint id;
  };
  auto* later = new Later{&shaped, 0};
  later->id = g_timeout_add_full(
      G_PRIORITY_DEFAULT, delay,
      +[](gpointer data) -> gboolean {
        auto* later = static_cast<Later*>(data);
        std::erase(later->shaped->timers, later->id);
        read_page(*later->shaped);
        return G_SOURCE_REMOVE;
      },
      later, +[](gpointer data) { delete static_cast<Later*>(data); });
  shaped.timers.push_back(later->id);
}

void schedule_reads(Shaped& shaped) {
  cancel_reads(shaped);
  shaped.reads_again = 0;
  for (guint delay : kReadsAfterAChange)
    read_later(shaped, delay);
}

void apply(Shaped& shaped) {
  GdkWindow* native = gtk_widget_get_window(shaped.window);
  if (native == nullptr) return;
  const bool with_compositor = composited(shaped.window);
  if (shaped.shape == PanelShape::disc) {
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(shaped.web_view),
                                         with_compositor ? &kClear : &kPlainBackground);
  }
  if (with_compositor) {
    cancel_reads(shaped);
    set_shape(shaped.window, nullptr);
    if (shaped.shown != nullptr) cairo_region_destroy(shaped.shown);
    shaped.shown = nullptr;
    return;
  }
  const int width = gdk_window_get_width(native);
  const int height = gdk_window_get_height(native);
  switch (shaped.shape) {
    case PanelShape::edges: {
      cairo_region_t* region = edges(width, height);
      set_shape(shaped.window, region);
      cairo_region_destroy(region);
      break;
    }
    case PanelShape::disc: {
      cairo_region_t* region = disc(width, height);
      set_shape(shaped.window, region);
      cairo_region_destroy(region);
      break;
    }
    case PanelShape::page:
      // Until a read finds what the page paints, nothing shows: the bar is on screen before its
      // page has drawn anything.
      if (shaped.shown == nullptr) {
        cairo_region_t* nothing = cairo_region_create();
        set_shape(shaped.window, nothing);
        cairo_region_destroy(nothing);
      }
      schedule_reads(shaped);
      break;
  }
}

}  // namespace

void keep_panel_shape(GtkWidget* window, GtkWidget* web_view, PanelShape shape) {
  auto* shaped = new Shaped{window, web_view, shape};
  g_object_set_data_full(
      G_OBJECT(window), "marrowlight-panel-shape", shaped, +[](gpointer data) {
        auto* shaped = static_cast<Shaped*>(data);
        cancel_reads(*shaped);
        delete shaped;
      });
  apply(*shaped);
  g_signal_connect_object(gtk_widget_get_screen(window), "composited-changed",
                          G_CALLBACK(+[](GdkScreen*, gpointer data) {
                            if (auto* s = static_cast<Shaped*>(
                                    g_object_get_data(G_OBJECT(data), "marrowlight-panel-shape")))
                              apply(*s);
                          }),
                          window, G_CONNECT_AFTER);
  g_signal_connect(window, "size-allocate",
                   G_CALLBACK(+[](GtkWidget*, GdkRectangle*, gpointer data) {
                     apply(*static_cast<Shaped*>(data));
                   }),
                   shaped);
  g_signal_connect(
      window, "map",
      G_CALLBACK(+[](GtkWidget*, gpointer data) { apply(*static_cast<Shaped*>(data)); }), shaped);
  if (shape == PanelShape::page) {
    g_signal_connect(web_view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                       if (event == WEBKIT_LOAD_FINISHED) apply(*static_cast<Shaped*>(data));
                     }),
                     shaped);
  }
}

}  // namespace linux_webkit
