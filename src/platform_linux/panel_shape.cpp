/*
 * Cuts a GTK window to the outline of what it shows on screens where no compositor blends
 * transparency. keep_panel_shape attaches one Shaped record to the window and connects signals
 * that lead back to apply, which picks the outline anew from the present size and compositor
 * state. For edges and disc the region is computed on the spot; for page two timers call
 * read_page, whose snapshot arrives later in on_page_read and becomes the region. These steps
 * share the record, so cancel_reads must stop the timers and the snapshot before it is deleted.
 */
#include "platform_linux/panel_shape.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace platform_linux {

namespace {

constexpr int kBand = 8;  // points of the border's band
// The page's warm surface, behind the voice panel's disc when nothing composites it.
constexpr GdkRGBA kPlainBackground = {1.0, 250 / 255.0, 248 / 255.0, 1.0};
constexpr GdkRGBA kClear = {0, 0, 0, 0};
// A page lays itself out anew a moment after its window's size changes: it is read a little
// after the change and once more later, so a slow layout is caught too.
constexpr guint kFirstRead = 120;   // ms
constexpr guint kSecondRead = 600;  // ms

// The window owns this record through its object data; the widget pointers take no reference. A
// source id of 0 means that no timer is pending, and reading is null unless a snapshot is under
// way.
struct Shaped {
  GtkWidget* window;
  GtkWidget* web_view;
  PanelShape shape;
  guint first_read = 0;
  guint second_read = 0;
  GCancellable* reading = nullptr;
};

bool composited(GtkWidget* window) {
  return gdk_screen_is_composited(gtk_widget_get_screen(window)) != FALSE;
}

// A null region removes the shape and gives the whole window back. Before the window is realized
// there is no GdkWindow and nothing happens.
void set_shape(GtkWidget* window, cairo_region_t* region) {
  if (GdkWindow* native = gtk_widget_get_window(window))
    gdk_window_shape_combine_region(native, region, 0, 0);
}

// A window of 100 by 50 keeps its outer band and loses the 84 by 34 rectangle at (8, 8). At 16
// points or less in either direction the inner rectangle is empty, so the whole window stays. The
// caller destroys the region.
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
    // Rows are measured at their middle. In a 4 by 4 window, row 0 has dy = -1.5 and half about
    // 1.32, so left is 1 and right is 3: two pixels, rounded inwards to stay within the circle.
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
  for (guint* source : {&shaped.first_read, &shaped.second_read}) {
    if (*source != 0) g_source_remove(*source);
    *source = 0;
  }
  if (shaped.reading != nullptr) {
    g_cancellable_cancel(shaped.reading);
    g_clear_object(&shaped.reading);
  }
}

void on_page_read(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  cairo_surface_t* image =
      webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  // data is left alone on this path, because a cancelled snapshot can finish after its Shaped was
  // deleted.
  if (image == nullptr) {
    // Cancelled (its window went or changed again) or not readable: the shape stays as it was.
    g_clear_error(&error);
    return;
  }
  auto* shaped = static_cast<Shaped*>(data);
  g_clear_object(&shaped->reading);
  if (!composited(shaped->window)) {
    // Where the page is more than half opaque; a page that paints nothing keeps the whole window
    // rather than vanishing.
    cairo_region_t* painted = gdk_cairo_region_create_from_surface(image);
    set_shape(shaped->window, cairo_region_is_empty(painted) ? nullptr : painted);
    cairo_region_destroy(painted);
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

// Each call restarts both delays, so while a window is being resized the page is read once the
// changes pause for 120 ms.
void schedule_reads(Shaped& shaped) {
  cancel_reads(shaped);
  shaped.first_read = g_timeout_add(
      kFirstRead,
      +[](gpointer data) -> gboolean {
        auto* shaped = static_cast<Shaped*>(data);
        // Cleared because the source ends with this callback; cancel_reads would otherwise remove
        // an id that no longer exists.
        shaped->first_read = 0;
        read_page(*shaped);
        return G_SOURCE_REMOVE;
      },
      &shaped);
  shaped.second_read = g_timeout_add(
      kSecondRead,
      +[](gpointer data) -> gboolean {
        auto* shaped = static_cast<Shaped*>(data);
        shaped->second_read = 0;
        read_page(*shaped);
        return G_SOURCE_REMOVE;
      },
      &shaped);
}

void apply(Shaped& shaped) {
  GdkWindow* native = gtk_widget_get_window(shaped.window);
  if (native == nullptr) return;
  const bool with_compositor = composited(shaped.window);
  if (shaped.shape == PanelShape::disc) {
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(shaped.web_view),
                                         with_compositor ? &kClear : &kPlainBackground);
  }
  // A compositor may have started since the last call, so an older shape is removed and reads
  // still due are dropped.
  if (with_compositor) {
    cancel_reads(shaped);
    set_shape(shaped.window, nullptr);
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
      schedule_reads(shaped);
      break;
  }
}

}  // namespace

void keep_panel_shape(GtkWidget* window, GtkWidget* web_view, PanelShape shape) {
  auto* shaped = new Shaped{window, web_view, shape};
  // From here the window frees the record. Timers and the snapshot hold its address, so they are
  // cancelled before the delete.
  g_object_set_data_full(
      G_OBJECT(window), "marrowlight-panel-shape", shaped, +[](gpointer data) {
        auto* shaped = static_cast<Shaped*>(data);
        cancel_reads(*shaped);
        delete shaped;
      });
  // Sets no shape on a window that is not realized yet; the map handler does it then.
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
    // A finished load changes what is painted without changing the window's size, so it needs its
    // own trigger.
    g_signal_connect(web_view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                       if (event == WEBKIT_LOAD_FINISHED) apply(*static_cast<Shaped*>(data));
                     }),
                     shaped);
  }
}

}  // namespace platform_linux
