// The session file's text: what it accepts as a token must be one a header line can carry.
#include <cstdlib>

#include "backend/session_file.h"
#include "harness.h"

int main() {
  return fuzz::run_inputs([](std::string_view input) {
    auto token = backend::read_session_text(input);
    if (token && *token) {
      const std::string& text = **token;
      if (text.empty() || !backend::is_token_text(text)) std::abort();
      if (text.find_first_of(std::string_view("\r\n\0 :", 5)) != std::string::npos) std::abort();
    }
  });
}
