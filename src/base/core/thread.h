// Work that needs a thread of its own with a given stack size, waited for by the caller.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace core {

struct ThreadFailure {
  enum class Kind { not_created, work_failed };
  Kind kind;
  std::string message;  // the system's reason, or the text of what `work` threw
};

// Runs `work` on a new thread named `name` (at most 15 characters are kept) with a stack of
// `stack_size` bytes and waits for it to end.
std::expected<void, ThreadFailure> run_on_own_thread(const std::string& name,
                                                     std::size_t stack_size,
                                                     std::function<void()> work);

}  // namespace core
