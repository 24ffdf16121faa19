/*
 * Turns the raw text of a file drop into local paths, and paths and positions into JSON text.
 */
#include "linux_webkit/webview_drop.h"

#include <glib.h>

#include "core/json.h"

namespace linux_webkit {

std::vector<std::string> dropped_paths(std::string_view uri_list) {
  std::vector<std::string> paths;
  std::size_t start = 0;
  // The last line leaves start at size + 1, which ends the loop; an empty list gives one blank
  // line, skipped below.
  while (start <= uri_list.size()) {
    std::size_t end = uri_list.find('\n', start);
    if (end == std::string_view::npos) end = uri_list.size();
    std::string line(uri_list.substr(start, end - start));
    start = end + 1;
    // Splitting at the newline leaves the \r of a CRLF ending, which would otherwise end up in the
    // path.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\0'))
      line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    // Only local files have a path; a remote address (or a host other than this one) has none.
    gchar* hostname = nullptr;
    // Gives null for a malformed or non-file address, so that line is skipped.
    gchar* path = g_filename_from_uri(line.c_str(), &hostname, nullptr);
    const bool local =
        path != nullptr && (hostname == nullptr || std::string_view(hostname) == "localhost");
    if (local) paths.emplace_back(path);
    g_free(path);
    g_free(hostname);
  }
  return paths;
}

std::string drag_position_payload(int x, int y) {
  return core::to_json_text(core::Json{{"x", x}, {"y", y}});
}

std::string drop_payload(const std::vector<std::string>& paths, int x, int y) {
  return core::to_json_text(core::Json{{"paths", paths}, {"x", x}, {"y", y}});
}

}  // namespace linux_webkit
