/*
 * Runs reads, actions and captures of a native app as blocking-pool tasks that hold the session's
 * mutex, so drivers sharing a session take turns. Each public coroutine packs copies of the
 * driver's fields into a body and hands it to run_blocking, which locks, refuses a poisoned
 * session and passes in the shared AxState. Failures come back as error results, whether the body
 * returned them or threw. capture_app_window is the window half of screenshot and touches no
 * session state itself.
 */
#include "ax/driver.h"

#include <chrono>
#include <exception>
#include <limits>

#include "ax/element.h"
#include "rt/blocking.h"
#include "ui_snapshot/screenshot.h"
#include "ui_snapshot/ui_driver.h"

namespace ax {

static_assert(ui_snapshot::UiDriver<AxDriver>);

namespace {

using namespace std::chrono_literals;

// Lets the app redraw after an action before anything reads it again.
constexpr auto kAfterAction = 150ms;

constexpr std::string_view kNoScreen = "Screenshot error: no screen to capture";

// The words of a failed integer conversion.
constexpr std::string_view kIntegerConversion = "out of range integral type conversion attempted";

}  // namespace

core::Result<std::string> capture_app_window(Desktop& desktop, std::int32_t pid) {
  auto windows = desktop.windows.windows();
  if (!windows) return core::fail("could not list windows");
  const platform::WindowInfo* chosen = nullptr;
  // The first match wins, so getting the front window relies on the list running front to back.
  for (const auto& window : *windows) {
    if (window.pid == pid && window.normal) {
      chosen = &window;
      break;
    }
  }
  if (chosen == nullptr) return core::fail("the app has no visible window to capture");
  if (chosen->id > std::numeric_limits<std::uint32_t>::max())
    return core::fail(std::string(kIntegerConversion));
  auto pixels = desktop.windows.capture_window(chosen->id);
  if (!pixels) return core::fail("window capture failed: " + pixels.error().message());
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  // Checked before the casts below: a negative size would turn into a huge size_t, and the image
  // takes its width and height as int.
  if (pixels->width < 0 || pixels->height < 0 || pixels->width > kMax || pixels->height > kMax)
    return core::fail(std::string(kIntegerConversion));
  const auto width = static_cast<std::size_t>(pixels->width);
  const auto height = static_cast<std::size_t>(pixels->height);
  constexpr std::string_view kUnexpected = "window capture had an unexpected size";
  // The zero checks come first so that height - 1 cannot wrap. The last row needs only its pixels,
  // not a full stride: width 100, height 2 and stride 448 need 448 + 400 = 848 bytes, not 896.
  if (width == 0 || height == 0 || pixels->stride < width * 4 ||
      pixels->bgra.size() < pixels->stride * (height - 1) + width * 4)
    return core::fail(std::string(kUnexpected));
  std::vector<std::uint8_t> rgb(width * height * 3);
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* row = pixels->bgra.data() + y * pixels->stride;
    std::uint8_t* out = rgb.data() + y * width * 3;
    // Swaps BGRA to RGB and drops alpha; the output rows are packed, without the source's stride
    // padding.
    for (std::size_t x = 0; x < width; ++x) {
      out[x * 3 + 0] = row[x * 4 + 2];
      out[x * 3 + 1] = row[x * 4 + 1];
      out[x * 3 + 2] = row[x * 4 + 0];
    }
  }
  auto image = core::Image::from_pixels(rgb, static_cast<int>(width), static_cast<int>(height), 3);
  if (!image) return std::unexpected(image.error());
  return ui_snapshot::encode_screenshot(*image);
}

AxDriver::AxDriver(rt::Runtime& runtime, Desktop desktop, std::shared_ptr<AxSession> session,
                   AppTarget target, bool computer_mode, PerformAction perform,
                   ScreenCapture screen)
    : runtime_(runtime),
      desktop_(desktop),
      session_(std::move(session)),
      target_(std::move(target)),
      computer_mode_(computer_mode),
      perform_(std::move(perform)),
      screen_(std::move(screen)) {}

template <class T, class Body>
boost::asio::awaitable<core::Result<T>> AxDriver::run_blocking(Body body) {
  // The task owns copies of everything it touches; the driver is not borrowed across the wait.
  auto session = session_;
  auto task = [session, body = std::move(body)]() mutable -> core::Result<T> {
    // Locked inside the task, so waiting for another call's turn holds a pool thread and not the
    // coroutine's.
    std::lock_guard lock(session->mutex);
    if (session->poisoned) return core::fail("accessibility session poisoned");
    try {
      return body(session->state);
    } catch (...) {
      // A throw may have left the state half changed, so later calls are refused. The flag is set
      // while the lock is still held; an error returned as a result does not set it.
      session->poisoned = true;
      throw;
    }
  };
  try {
    auto operation = rt::blocking(runtime_, std::move(task));
    co_return co_await std::move(operation);
  } catch (const std::exception& error) {
    co_return core::fail(std::string("accessibility task failed: ") + error.what());
  } catch (...) {
    co_return core::fail("accessibility task failed: unknown failure");
  }
}

boost::asio::awaitable<core::Result<ui_snapshot::Snapshot>> AxDriver::observe() {
  auto body = [desktop = desktop_, target = target_,
               computer_mode = computer_mode_](AxState& state) mutable {
    return snapshot_app(desktop, state, target, computer_mode);
  };
  auto operation = run_blocking<ui_snapshot::Snapshot>(std::move(body));
  co_return co_await std::move(operation);
}

boost::asio::awaitable<core::Result<ui_snapshot::Snapshot>> AxDriver::observe_settled(
    std::optional<ui_snapshot::Snapshot> before) {
  auto body = [desktop = desktop_, target = target_, computer_mode = computer_mode_,
               before = std::move(before)](AxState& state) mutable {
    // The pointer refers to the body's own copy, which lives as long as the call; null says the
    // model has seen nothing yet.
    return snapshot_after_input(desktop, state, target, computer_mode, before ? &*before : nullptr);
  };
  auto operation = run_blocking<ui_snapshot::Snapshot>(std::move(body));
  co_return co_await std::move(operation);
}

boost::asio::awaitable<core::Result<std::string>> AxDriver::perform(
    const ui_snapshot::UiAction& action) {
  auto body = [desktop = desktop_, target = target_, computer_mode = computer_mode_,
               perform = perform_, action](AxState& state) mutable -> core::Result<std::string> {
    if (!desktop.accessibility.trusted())
      return core::fail(permission_message(desktop.accessibility));
    // Reached only with accessibility access, so a missing permission is reported before any
    // action is tried.
    auto outcome = perform(desktop, state, target, action, computer_mode);
    // Slept inside the body, with the lock still held, so no other call on this session can read
    // the app before the pause ends. A failed action returns without waiting.
    if (outcome) desktop.clock.sleep_for(kAfterAction);
    return outcome;
  };
  auto operation = run_blocking<std::string>(std::move(body));
  co_return co_await std::move(operation);
}

boost::asio::awaitable<core::Result<std::string>> AxDriver::screenshot() {
  auto body = [desktop = desktop_, pid = target_.pid, computer_mode = computer_mode_,
               screen = screen_](AxState&) mutable -> core::Result<std::string> {
    // Both captures run under the session lock though they ignore its state, so a picture is not
    // taken midway through another call's action.
    if (!computer_mode) return capture_app_window(desktop, pid);
    // The image is the space the model clicks in, whichever app is the target.
    if (!screen) return core::fail(std::string(kNoScreen));
    auto shot = screen();
    if (!shot) return core::fail(std::move(shot.error()));
    return std::move(*shot);
  };
  auto operation = run_blocking<std::string>(std::move(body));
  co_return co_await std::move(operation);
}

}  // namespace ax
