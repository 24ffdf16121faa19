/*
 * Hides a window without unmapping it, by emptying its bounding shape and those of its ancestors
 * below the root, and undoes this from the shapes recorded beforehand. conceal_window returns the
 * record that restore_window works from, so the caller has to keep it.
 */
#include "linux_x11/x11_conceal.h"

#include <X11/extensions/shape.h>

namespace linux_x11 {

namespace {

ConcealedWindow::Shape bounding_of(Display* display, Window window) {
  ConcealedWindow::Shape shape;
  shape.window = window;
  Bool bounding = False, clip = False;
  int bx = 0, by = 0, cx = 0, cy = 0;
  unsigned bw = 0, bh = 0, cw = 0, ch = 0;
  if (XShapeQueryExtents(display, window, &bounding, &bx, &by, &bw, &bh, &clip, &cx, &cy, &cw,
                         &ch) &&
      bounding) {
    // Set even if no rectangles come back, so a window whose shape was already empty is restored
    // as empty, not as unshaped.
    shape.shaped = true;
    int count = 0, ordering = 0;
    if (XRectangle* rects =
            XShapeGetRectangles(display, window, ShapeBounding, &count, &ordering)) {
      shape.rects.assign(rects, rects + count);
      XFree(rects);
    }
  }
  return shape;
}

}  // namespace

ConcealedWindow conceal_window(Display* display, Window window) {
  ConcealedWindow out;
  const Window root = DefaultRootWindow(display);
  // The window itself first: a window manager that copies its shape to the frame then agrees.
  for (Window w = window; w != 0 && w != root;) {
    // Recorded before the next call empties it; the other order would save the empty shape.
    out.shapes.push_back(bounding_of(display, w));
    XShapeCombineRectangles(display, w, ShapeBounding, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    Window up = 0, found_root = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, w, &found_root, &up, &children, &count)) break;
    if (children != nullptr) XFree(children);
    w = up;
  }
  XSync(display, False);
  return out;
}

void restore_window(Display* display, const ConcealedWindow& concealed) {
  for (const auto& shape : concealed.shapes) {
    if (shape.shaped) {
      XShapeCombineRectangles(display, shape.window, ShapeBounding, 0, 0,
                              const_cast<XRectangle*>(shape.rects.data()),
                              static_cast<int>(shape.rects.size()), ShapeSet, Unsorted);
    } else {
      // A mask of None removes the shape, giving back the default full rectangle, which follows
      // later resizes.
      XShapeCombineMask(display, shape.window, ShapeBounding, 0, 0, None, ShapeSet);
    }
  }
  XSync(display, False);
}

}  // namespace linux_x11
