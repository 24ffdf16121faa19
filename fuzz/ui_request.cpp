// The element request parser: the first line names the tool, the rest is its JSON input.
#include "ui_tools/ui_request.h"
#include "core/json.h"
#include "stdin_input.h"

int main() {
  const std::string input = fuzz::read_stdin();
  const auto newline = input.find('\n');
  if (newline == std::string::npos) return 0;
  const std::string_view tool = std::string_view(input).substr(0, newline);
  auto json = core::parse_json(std::string_view(input).substr(newline + 1));
  if (!json) return 0;
  (void)ui_tools::UiRequest::parse(tool, *json);
  return 0;
}
