// The pass-through path check and method reader. A path it allows must never climb out of the
// API prefix however a server resolves it.
#include <cstdlib>

#include "backend/passthrough_path.h"
#include "stdin_input.h"

int main() {
  const std::string input = fuzz::read_stdin();
  if (backend::is_allowed_api_path(input)) {
    const std::string_view path = std::string_view(input).substr(0, input.find('?'));
    if (!path.starts_with(backend::kApiPrefix)) std::abort();
    if (path.find("..") != std::string_view::npos) std::abort();
  }
  (void)backend::parse_http_method(input);
  (void)backend::reply_body_value(input);
  return 0;
}
