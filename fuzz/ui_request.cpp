// The element request parser: the first line names the tool, the rest is its JSON input.
#include "ui_snapshot/ui_request.h"
#include "core/json.h"
#include "harness.h"

int main() {
  return fuzz::run_inputs([](std::string_view input) {
    const auto newline = input.find('\n');
    if (newline == std::string_view::npos) return;
    const std::string_view tool = input.substr(0, newline);
    auto json = core::parse_json(input.substr(newline + 1));
    if (!json) return;
    (void)ui_snapshot::UiRequest::parse(tool, *json);
  });
}
