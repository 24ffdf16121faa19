// Input that records what would have been posted: "press 42 ctrl+code36 bg",
// "type 42 \"abc\" fg", "click 42 50,20 x2 bg", "move 50,20"; a layout a test sets; failures on
// demand.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/process_input.h"

namespace test {

class FakeInput final : public platform::ProcessInput {
 public:
  std::optional<platform::KeyLayout> current_layout;
  std::optional<std::string> fail_with;
  // Runs after each posted piece of text (e.g. to let the field show it, or to stop the run).
  std::function<void(std::string_view)> on_type;
  // Runs after each posted chord (e.g. to let a delete clear the field).
  std::function<void(const platform::KeyStroke&)> on_press;

  std::optional<platform::KeyLayout> layout() override { return current_layout; }
  core::Result<void> press(std::int32_t pid, const platform::KeyStroke& stroke,
                           platform::Delivery delivery) override;
  core::Result<void> type(std::int32_t pid, std::string_view text,
                          platform::Delivery delivery) override;
  core::Result<void> click(std::int32_t pid, double x, double y, int count,
                           platform::Delivery delivery) override;
  core::Result<void> move_pointer(double x, double y) override;

  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

}  // namespace test
