// How error texts name an HTTP status.
#pragma once

#include <string>

namespace net {

// A status code with its standard reason phrase: "502 Bad Gateway". A code without a standard
// phrase, including those only some servers use (444, 499, 599), gives
// "599 <unknown status code>".
std::string status_text(int status);

}  // namespace net
