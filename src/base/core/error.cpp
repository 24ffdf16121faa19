/*
 * Builds an error's text by walking its innermost-first context lines backwards.
 */
#include "core/error.h"

namespace core {

std::string Error::display() const {
  std::string out;
  for (auto it = context_.rbegin(); it != context_.rend(); ++it) {
    out += *it;
    out += ": ";
  }
  out += message_;
  return out;
}

}  // namespace core
