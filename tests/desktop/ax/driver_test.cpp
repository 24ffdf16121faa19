// The accessibility driver: its operations run one at a time on the blocking pool under the
// session lock, pause after a successful action, poison the session when a body ends abnormally,
// give way to a stop while an app does not answer, and capture the app's window at most 1280
// pixels wide in browser mode, the screen without the program's panels in computer mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "ax/actions.h"
#include "ax/driver.h"
#include "core/codec.h"
#include "core/image.h"
#include "core/json.h"
#include "rt/runtime.h"
#include "rt/stop.h"
#include "support/fake_clock.h"
#include "support/fake_desktop.h"
#include "support/fake_input.h"

namespace {

using namespace std::chrono_literals;
using platform::AxElement;

ui_snapshot::UiAction click(const char* ref) {
  return ui_snapshot::UiAction::parse(
             core::parse_json(std::string(R"({"action":"click","ref":")") + ref + "\"}").value())
      .value();
}

platform::WindowPixels pixels(std::int64_t width, std::int64_t height) {
  platform::WindowPixels p{width, height, static_cast<std::size_t>(width) * 4, {}};
  p.bgra.assign(p.stride * static_cast<std::size_t>(height), 0x80);
  return p;
}

class AxDriverTest : public ::testing::Test {
 protected:
  AxDriverTest() {
    app_ = fake_.add_app(42, "Notes");
    AxElement window = fake_.add_window(app_, "Draft");
    fake_.add(window, "AXButton", {{"AXTitle", std::string("Save")}});
  }

  // The program's own actions unless a test gives others.
  ax::AxDriver driver(ax::PerformAction perform = {}, std::int32_t pid = 42) {
    if (!perform) perform = ax::action_performer(input_, running_);
    return ax::AxDriver(runtime_, fake_.desktop(), session_,
                        ax::AppTarget{"App", {}, {}, pid, true}, false, std::move(perform));
  }

  test::FakeClock clock_;
  test::FakeDesktop fake_{clock_};
  test::FakeInput input_;
  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(true);
  AxElement app_;
  rt::Runtime runtime_{{.io_threads = 1, .blocking_threads = 4}};
  std::shared_ptr<ax::AxSession> session_ = std::make_shared<ax::AxSession>();
};

TEST_F(AxDriverTest, ASuccessfulActionReturnsAfterAPauseAndAFailedOneAtOnce) {
  auto d = driver([](auto&&...) -> core::Result<std::string> { return "pressed"; });
  ASSERT_TRUE(rt::block_on(runtime_, d.observe()).has_value());
  EXPECT_EQ(rt::block_on(runtime_, d.perform(click("e1"))), "pressed");
  EXPECT_EQ(clock_.sleeps(), (std::vector<core::Clock::Duration>{150ms}));

  auto failing = driver([](auto&&...) -> core::Result<std::string> { return core::fail("no"); });
  EXPECT_EQ(rt::block_on(runtime_, failing.perform(click("e1"))).error().message(), "no");
  EXPECT_EQ(clock_.sleeps().size(), 1u);
}

TEST_F(AxDriverTest, OperationsOfOneSessionNeverOverlap) {
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  auto slow = [&](auto&&...) -> core::Result<std::string> {
    int now = ++inside;
    most = std::max(most.load(), now);
    std::this_thread::sleep_for(5ms);
    --inside;
    return "";
  };
  auto a = driver(slow);
  auto b = driver(slow);
  // The action outlives every operation that reads it.
  const auto action = click("e1");
  std::vector<std::future<core::Result<std::string>>> results;
  for (auto* d : {&a, &b, &a, &b})
    results.push_back(
        boost::asio::co_spawn(runtime_.io_executor(), d->perform(action), boost::asio::use_future));
  for (auto& r : results)
    EXPECT_TRUE(r.get().has_value());
  EXPECT_EQ(most.load(), 1);
}

TEST_F(AxDriverTest, AnAbnormalEndPoisonsTheSessionForGood) {
  auto d = driver([](auto&&...) -> core::Result<std::string> { throw std::runtime_error("boom"); });
  EXPECT_EQ(rt::block_on(runtime_, d.perform(click("e1"))).error().message(),
            "accessibility task failed: boom");
  EXPECT_EQ(rt::block_on(runtime_, d.observe()).error().message(),
            "accessibility session poisoned");
}

TEST_F(AxDriverTest, AStopEndsAnObserveThatAnUnansweringAppHoldsAndTheSessionStaysUsable) {
  std::promise<void> reading;
  std::promise<void> answer;
  std::shared_future<void> answered = answer.get_future().share();
  std::atomic<bool> first{true};
  // The app takes the first request and does not answer it until the test says so.
  fake_.on_read = [&](const AxElement&, std::string_view) {
    if (!first.exchange(false)) return;
    reading.set_value();
    answered.wait();
  };
  rt::StopSource stop;
  auto d = driver();
  auto observing =
      boost::asio::co_spawn(runtime_.io_executor(), rt::unless_stopped(d.observe(), stop.token()),
                            boost::asio::use_future);
  reading.get_future().wait();
  stop.request_stop();
  auto status = observing.wait_for(10s);
  answer.set_value();
  ASSERT_EQ(status, std::future_status::ready);
  EXPECT_FALSE(observing.get().has_value());

  // The abandoned read ran on to its end and let go of the session.
  auto next = rt::block_on(runtime_, d.observe());
  ASSERT_TRUE(next.has_value()) << next.error().message();
  EXPECT_EQ(next->render_page(1, 1000), "App: App — window Draft\n[e1] button \"Save\"");
}

TEST_F(AxDriverTest, AnActionOnAnotherAppsReferenceIsAnUnknownRef) {
  // The session's numbering belongs to app 42's window; app 77 cannot act on it.
  ASSERT_TRUE(rt::block_on(runtime_, driver().observe()).has_value());
  auto other = driver({}, 77);
  EXPECT_EQ(rt::block_on(runtime_, other.perform(click("e1"))).error().message(),
            "unknown ref e1; take a fresh ui_snapshot and use a ref from it");
}

TEST_F(AxDriverTest, WithoutPermissionActionsTouchNothing) {
  fake_.accessibility_trusted = false;
  bool called = false;
  auto d = driver([&](auto&&...) -> core::Result<std::string> {
    called = true;
    return "";
  });
  const std::string permission =
      "Marrowlight needs Accessibility permission (turn on the accessibility bus).";
  EXPECT_EQ(rt::block_on(runtime_, d.perform(click("e1"))).error().message(), permission);
  EXPECT_EQ(rt::block_on(runtime_, d.observe()).error().message(), permission);
  EXPECT_FALSE(called);
  EXPECT_TRUE(fake_.events().empty());
}

TEST_F(AxDriverTest, TheWindowCaptureIsAtMost1280PixelsWide) {
  struct Case {
    std::int64_t width, height;
    int shown_width, shown_height;
  };
  for (const Case& c : {Case{2560, 40, 1280, 20}, Case{900, 30, 900, 30}}) {
    // A utility panel of the app in front is passed over for its ordinary window.
    fake_.window_list = {{7, 42, false}, {8, 42, true}};
    fake_.captures[8] = pixels(c.width, c.height);
    auto shot = rt::block_on(runtime_, driver().screenshot());
    ASSERT_TRUE(shot.has_value()) << shot.error().message();
    auto bytes = core::base64_decode(*shot).value();
    auto header = core::Image::probe(bytes).value();
    EXPECT_EQ(header.format, core::ImageFormat::jpeg);
    EXPECT_EQ(header.width, c.shown_width);
    EXPECT_EQ(header.height, c.shown_height);
  }
}

// In computer mode the image is the screen the model clicks in, whichever app is the target,
// never the app's window; its failure is the capture's own text.
TEST_F(AxDriverTest, InComputerModeTheScreenshotIsTheScreenWithoutThePanels) {
  fake_.window_list = {{8, 42, true}};
  fake_.captures[8] = pixels(300, 200);
  int captures = 0;
  std::expected<std::string, std::string> screen = std::string("c2NyZWVu");
  auto computer = [&](ax::ScreenCapture capture) {
    return ax::AxDriver(runtime_, fake_.desktop(), session_, ax::AppTarget{"App", {}, {}, 42, true},
                        true, ax::action_performer(input_, running_), std::move(capture));
  };
  auto counted = [&] {
    ++captures;
    return screen;
  };
  auto d = computer(counted);
  EXPECT_EQ(rt::block_on(runtime_, d.screenshot()).value(), "c2NyZWVu");
  screen = std::unexpected(std::string("Screenshot error: No monitor found"));
  EXPECT_EQ(rt::block_on(runtime_, d.screenshot()).error().message(),
            "Screenshot error: No monitor found");
  EXPECT_EQ(captures, 2);
  auto unset = computer(nullptr);
  EXPECT_EQ(rt::block_on(runtime_, unset.screenshot()).error().message(),
            "Screenshot error: no screen to capture");
  // Browser mode keeps to the app's own window.
  auto window = rt::block_on(runtime_, driver().screenshot());
  ASSERT_TRUE(window.has_value()) << window.error().message();
  EXPECT_EQ(core::Image::probe(core::base64_decode(*window).value()).value().width, 300);
  EXPECT_EQ(captures, 2);
}

TEST_F(AxDriverTest, WindowCaptureFailuresHaveTheirSentences) {
  ax::Desktop desktop = fake_.desktop();
  fake_.window_list_readable = false;
  EXPECT_EQ(ax::capture_app_window(desktop, 42).error().message(), "could not list windows");
  fake_.window_list_readable = true;
  fake_.window_list = {{7, 42, false}, {9, 43, true}};
  EXPECT_EQ(ax::capture_app_window(desktop, 42).error().message(),
            "the app has no visible window to capture");
  fake_.window_list = {{8, 42, true}};
  EXPECT_EQ(ax::capture_app_window(desktop, 42).error().message(),
            "window capture failed: the window is not viewable (minimised or on another "
            "workspace)");
  auto short_data = pixels(100, 50);
  short_data.bgra.resize(100);
  fake_.captures[8] = short_data;
  EXPECT_EQ(ax::capture_app_window(desktop, 42).error().message(),
            "window capture had an unexpected size");
  fake_.window_list = {{std::uint64_t{1} << 33, 42, true}};
  EXPECT_EQ(ax::capture_app_window(desktop, 42).error().message(),
            "out of range integral type conversion attempted");
}

}  // namespace
