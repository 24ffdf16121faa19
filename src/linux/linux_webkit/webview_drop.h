// Files dropped on a window. WebKitGTK hands a page no file paths, so the program takes the drop
// itself and tells the window's page what happened through these events, sent to that window
// only: enter and over while files are dragged over it, drop with the files' paths, leave when
// the drag went elsewhere.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace linux_webkit {

inline constexpr std::string_view kDragEnterEvent = "window:drag-enter";
inline constexpr std::string_view kDragOverEvent = "window:drag-over";
inline constexpr std::string_view kDragDropEvent = "window:drag-drop";
inline constexpr std::string_view kDragLeaveEvent = "window:drag-leave";

// The local paths of a text/uri-list: one address a line, comment lines and addresses that are
// not local files left out, percent-escapes decoded.
std::vector<std::string> dropped_paths(std::string_view uri_list);

// The payloads: {"x", "y"} for enter and over, {"paths", "x", "y"} for drop; positions in the
// window's logical pixels.
std::string drag_position_payload(int x, int y);
std::string drop_payload(const std::vector<std::string>& paths, int x, int y);

}  // namespace linux_webkit
