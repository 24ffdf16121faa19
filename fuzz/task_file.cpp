// The inbox's task files: the content read as text and as JSON, and the id made from a name.
#include <cstdlib>

#include "harness.h"
#include "inbox/task_file.h"

int main() {
  return fuzz::run_inputs([](std::string_view input) {
    for (bool is_json : {false, true}) {
      if (auto text = inbox::read_instructions(input, is_json)) {
        if (text->empty()) std::abort();
      }
    }
    const auto id = inbox::make_task_id(input.substr(0, 200), 1'700'000'000'000);
    if (!inbox::is_valid_task_id(id)) std::abort();
  });
}
