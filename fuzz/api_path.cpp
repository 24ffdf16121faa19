// The pass-through path check and method reader. A path it allows must never climb out of the
// API prefix however a server resolves it.
#include <cstdlib>

#include "backend/passthrough_path.h"
#include "harness.h"

int main() {
  return fuzz::run_inputs([](std::string_view input) {
    if (backend::is_allowed_api_path(input)) {
      const std::string_view path = input.substr(0, input.find('?'));
      if (!path.starts_with(backend::kApiPrefix)) std::abort();
      if (path.find("..") != std::string_view::npos) std::abort();
    }
    (void)backend::parse_http_method(input);
    (void)backend::reply_body_value(std::string(input));
  });
}
