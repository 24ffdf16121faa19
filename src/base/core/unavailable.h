// The words of every stand-in for a service the program does not have yet ("the shell is not
// available on this computer yet"). Kept at the base so each module's stand-in says the same.
#pragma once

#include <string>
#include <string_view>

namespace core {

inline constexpr std::string_view kUnavailableText = "not available on this computer yet";

// "<what> is not available on this computer yet".
inline std::string unavailable(std::string_view what) {
  std::string text(what);
  text += " is ";
  text += kUnavailableText;
  return text;
}

}  // namespace core
