/*
 * Sorts addresses by plain, case-sensitive string comparison into the program's own, those for
 * outside programs and the rest, and builds the script that carries an event into a page.
 */
#include "linux_webkit/webview_policy.h"

#include "core/json.h"

namespace linux_webkit {

namespace {

std::string_view scheme_of(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos) return {};
  return uri.substr(0, colon);
}

}  // namespace

bool is_app_uri(std::string_view uri) {
  if (!uri.starts_with(kAppOrigin)) return false;
  const auto rest = uri.substr(kAppOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool is_external_link(std::string_view uri) {
  const auto scheme = scheme_of(uri);
  if (scheme == "mailto") return uri.size() > scheme.size() + 1;
  return (scheme == "http" || scheme == "https") && uri.substr(scheme.size()).starts_with("://") &&
         uri.size() > scheme.size() + 3;
}

std::string asset_path(std::string_view uri) {
  auto rest = uri.starts_with(kAppOrigin) ? uri.substr(kAppOrigin.size()) : std::string_view{};
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.empty() || rest == "/") return "/index.html";
  return std::string(rest);
}

std::string_view media_type(std::string_view content_type) {
  auto type = content_type.substr(0, content_type.find(';'));
  while (!type.empty() && type.back() == ' ')
    type.remove_suffix(1);
  return type;
}

std::string event_script(std::string_view event, std::string_view payload_json) {
  // Without the bridge object the && stops before dispatch, so the script does nothing instead of
  // throwing.
  return "window.__MARROWLIGHT__&&window.__MARROWLIGHT__.dispatch(" +
         core::to_json_text(core::Json(std::string(event))) + "," +
         core::to_json_text(core::Json(std::string(payload_json))) + ");";
}

}  // namespace linux_webkit
