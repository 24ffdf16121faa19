// The rules the web views live by, kept free of toolkit types so that they can be tested alone.
#pragma once

#include <string>
#include <string_view>

namespace linux_webkit {

// The program's own scheme and the host its pages live on: "marrowlight://app/index.html".
inline constexpr std::string_view kAppScheme = "marrowlight";
inline constexpr std::string_view kAppOrigin = "marrowlight://app";

// Sent with every response of the program's scheme: scripts, styles, fonts and connections only
// from the program's scheme; images and media also from data and blob addresses (screenshots
// arrive as Base64 text); nothing remote; no plug-ins, frames, forms or base changes.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; script-src marrowlight:; style-src marrowlight:; "
    "img-src marrowlight: data: blob:; font-src marrowlight:; connect-src marrowlight:; "
    "media-src marrowlight: data: blob:; object-src 'none'; base-uri 'none'; "
    "form-action 'none'; frame-ancestors 'none'";

// Whether `uri` is a page of the program: the program's scheme and host.
bool is_app_uri(std::string_view uri);

// Whether `uri` may be handed to the system's browser or mail program (http, https, mailto).
bool is_external_link(std::string_view uri);

// The file path an address of the program's scheme asks for, without query or fragment; "/"
// and the empty path mean "/index.html".
std::string asset_path(std::string_view uri);

// The media type of a Content-Type value, without its parameters ("text/css; charset=utf-8"
// gives "text/css"). WebKit takes a scheme response's content type as the bare media type; with
// the parameters left on, a style sheet fails the strict type check and applies no rules.
std::string_view media_type(std::string_view content_type);

// The script that hands one event to the page's listeners. Name and payload travel as JSON
// string literals, so neither can ever run as code.
std::string event_script(std::string_view event, std::string_view payload_json);

}  // namespace linux_webkit
