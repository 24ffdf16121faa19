// The strict JSON readers (dynamic and typed-record values). What one reads must write and read
// back as the same value.
#include <cstdlib>

#include "core/json.h"
#include "harness.h"

int main() {
  return fuzz::run_inputs([](std::string_view input) {
    if (auto value = core::parse_json(input)) {
      auto again = core::parse_json(core::to_json_text(*value));
      if (!again || *again != *value) std::abort();
    }
    if (auto value = core::parse_ordered_json(input)) {
      (void)core::to_pretty_json_text(*value);
    }
  });
}
