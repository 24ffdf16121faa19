// A record the user referenced in the composer (a patient, a task, a thread), passed with the run
// request so the model knows what "this" means.
#pragma once

#include <string>

namespace run_context {

struct ContextRef {
  std::string kind;
  std::string id;
  std::string label;

  bool operator==(const ContextRef&) const = default;
};

}  // namespace run_context
