// What an assistive technology reads (pyatspi, outside the program under test) of a widget: the
// independent read of whether a click reached it.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <optional>
#include <string>

#include "support/pyatspi.h"

namespace test {

// What an assistive technology reads (pyatspi, outside this program) of the element of `role`
// named `name` in the app of `pid`: its frame on the screen and whether it is checked.
struct AtspiBox {
  int x = 0, y = 0, width = 0, height = 0;
  bool checked = false;
};

inline std::optional<AtspiBox> atspi_box(pid_t pid, const std::string& role,
                                         const std::string& name) {
  static constexpr const char* kScript = R"(
import sys, pyatspi
pid, role, name = int(sys.argv[1]), sys.argv[2], sys.argv[3]
def walk(a, depth):
    if a is None or depth > 40: return None
    if a.getRoleName() == role and a.name == name: return a
    for child in a:
        found = walk(child, depth + 1)
        if found is not None: return found
    return None
for app in pyatspi.Registry.getDesktop(0):
    if app is not None and app.get_process_id() == pid:
        found = walk(app, 0)
        if found is not None:
            e = found.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            print(e.x, e.y, e.width, e.height, int(found.getState().contains(pyatspi.STATE_CHECKED)))
)";
  const std::string out = pyatspi(kScript, {std::to_string(pid), role, name}).output;
  AtspiBox box;
  int checked = 0;
  if (std::sscanf(out.c_str(), "%d %d %d %d %d", &box.x, &box.y, &box.width, &box.height,
                  &checked) != 5)
    return std::nullopt;
  box.checked = checked != 0;
  return box;
}

}  // namespace test
