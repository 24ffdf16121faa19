// The user's app in front across a launch of the agent's Chrome, on the fake desktop: captured
// before, given the front back after, whatever became of the launch.
#include "browser/front_app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "browser/connect.h"
#include "data_dirs/account.h"
#include "rt/runtime.h"
#include "support/fake_desktop.h"
#include "support/temp_home.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(FrontmostApp, IsTheFrontWindowUnlessItIsThisProgramsOwn) {
  test::FakeClock clock;
  test::FakeDesktop desktop(clock);
  desktop.add_app(42, "Notes");
  desktop.front_windows = {{42, 7}, {desktop.own, 9}};

  desktop.front = 42;
  auto front = browser::FrontmostApp::capture(desktop);
  EXPECT_EQ(front.window, (platform::FrontWindow{42, 7}));
  front.reactivate(desktop);
  EXPECT_THAT(desktop.events(), ElementsAre("activate 42 7"));

  desktop.front = desktop.own;
  const auto own = browser::FrontmostApp::capture(desktop);
  EXPECT_FALSE(own.window);
  own.reactivate(desktop);
  desktop.front.reset();
  EXPECT_FALSE(browser::FrontmostApp::capture(desktop).window);
  EXPECT_THAT(desktop.events(), ElementsAre("activate 42 7"));  // nothing more
}

class LaunchKeepsTheFront : public ::testing::Test {
 protected:
  void SetUp() override {
    data_dirs::testing::forget_current_account();
    data_dirs::set_current_account(std::nullopt);
  }
  void TearDown() override { data_dirs::testing::forget_current_account(); }

  std::vector<std::string> connect_with_front(std::optional<std::int32_t> front) {
    auto desktop = std::make_shared<test::FakeDesktop>(clock_);
    desktop->add_app(42, "Notes");
    desktop->front_windows = {{42, 7}};
    desktop->front = front;
    browser::AgentChrome chrome(runtime_.io_executor(), {.path_list = std::string()});
    browser::ConnectOptions options;
    options.client.desktop = desktop;
    options.client.runtime = &runtime_;
    browser::Connector connector(chrome, options);
    auto connected = rt::block_on(runtime_, connector.connect(std::nullopt));
    EXPECT_EQ(connected.error(), browser::kInstallChromeText);
    return desktop->events();
  }

  test::TempHome home_;
  test::FakeClock clock_;
  rt::Runtime runtime_{{.io_threads = 1, .blocking_threads = 1}};
};

// The launch fails here (no Chrome on PATH): the front is still given back.
TEST_F(LaunchKeepsTheFront, TheCapturedAppIsReactivatedEvenWhenTheLaunchFails) {
  EXPECT_THAT(connect_with_front(42), ElementsAre("activate 42 7"));
}

TEST_F(LaunchKeepsTheFront, NothingIsReactivatedWhenThisProgramOrNothingWasInFront) {
  EXPECT_THAT(connect_with_front(1000), IsEmpty());  // the fake desktop's own pid
  EXPECT_THAT(connect_with_front(std::nullopt), IsEmpty());
}

}  // namespace
