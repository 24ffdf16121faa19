/*
 * Turns each posted key, text, click or pointer move into one line of text and appends it to a
 * list guarded by a mutex, which a test reads back through events(). Every operation first checks
 * fail_with, so a forced failure leaves no line and runs no hook. Key presses and typed text then
 * call the test's hook, after the line is stored.
 */
#include "support/fake_input.h"

#include <fmt/format.h>

#include "keys/chord.h"

namespace test {

namespace {
const char* word(platform::Delivery delivery) {
  return delivery == platform::Delivery::Background ? "bg" : "fg";
}
}  // namespace

core::Result<void> FakeInput::press(std::int32_t pid, const platform::KeyStroke& stroke,
                                    platform::Delivery delivery) {
  if (fail_with) return core::fail(*fail_with);
  std::string mods;
  if (stroke.control) mods += "ctrl+";
  if (stroke.alt) mods += "alt+";
  if (stroke.shift) mods += "shift+";
  if (stroke.super) mods += "super+";
  std::string key;
  if (const auto* code = std::get_if<std::uint16_t>(&stroke.key)) {
    key = fmt::format("code{}", *code);
  } else {
    // A KeyPlace prints all three numbers, zeros included: keycode 38, group 0, level 1 gives
    // "key38/g0/l1".
    const auto& place = std::get<platform::KeyPlace>(stroke.key);
    key = fmt::format("key{}/g{}/l{}", place.keycode, place.group, place.level);
  }
  {
    std::lock_guard lock(mutex_);
    events_.push_back(fmt::format("press {} {}{} {}", pid, mods, key, word(delivery)));
  }
  // The lock is released by now, so the hook can call events(), which takes the same non-recursive
  // mutex.
  if (on_press) on_press(stroke);
  return {};
}

core::Result<void> FakeInput::type(std::int32_t pid, std::string_view text,
                                   platform::Delivery delivery) {
  if (fail_with) return core::fail(*fail_with);
  {
    std::lock_guard lock(mutex_);
    events_.push_back(fmt::format("type {} {} {}", pid, keys::quoted(text), word(delivery)));
  }
  if (on_type) on_type(text);
  return {};
}

core::Result<void> FakeInput::click(std::int32_t pid, double x, double y, int count,
                                    platform::Delivery delivery) {
  if (fail_with) return core::fail(*fail_with);
  std::lock_guard lock(mutex_);
  events_.push_back(fmt::format("click {} {},{} x{} {}", pid, x, y, count, word(delivery)));
  return {};
}

core::Result<void> FakeInput::move_pointer(double x, double y) {
  if (fail_with) return core::fail(*fail_with);
  std::lock_guard lock(mutex_);
  events_.push_back(fmt::format("move {},{}", x, y));
  return {};
}

}  // namespace test
