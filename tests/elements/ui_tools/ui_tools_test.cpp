// The element-tool service end to end on the fake desktop: the target decision (named app, front
// app, Chrome-family apps, the browser slot), the risk gate's labels read only from the target's
// own snapshot, calls serialised by the memory lock, and a stop that leaves the memory as it was.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "core/json.h"
#include "rt/runtime.h"
#include "rt/stop.h"
#include "support/fake_clock.h"
#include "support/fake_desktop.h"
#include "support/fake_input.h"
#include "ui_tools/ui_tools.h"

namespace {

using namespace std::chrono_literals;
using platform::AxElement;
using ui_tools::UiTools;

core::Json json(const char* text) {
  return core::parse_json(text).value();
}

class UiToolsTest : public ::testing::Test {
 protected:
  UiToolsTest() {
    AxElement app = fake_.add_app(42, "Chart");
    window_ = fake_.add_window(app, "Visit");
    for (const char* title : {"Save", "Delete", "Print"}) {
      AxElement b = fake_.add(window_, "AXButton", {{"AXTitle", std::string(title)}});
      fake_.node(b).actions = {"AXPress"};
    }
    AxElement other = fake_.add_app(43, "Mail");
    AxElement mail = fake_.add_window(other, "Inbox");
    for (const char* title : {"Send", "Archive", "Reply"})
      fake_.add(mail, "AXButton", {{"AXTitle", std::string(title)}});
    fake_.add_app(50, "Chromium", "chromium");
    fake_.front = 42;
  }

  ui_tools::TargetServices services() {
    return ui_tools::TargetServices{runtime_, fake_.desktop(), slot_,
                                    [this] {
                                      ++profile_reads_;
                                      return std::filesystem::path("/nonexistent-account");
                                    },
                                    running_};
  }

  ui_tools::UiToolOutput call(const char* name, const char* input,
                              api::AgentMode mode = api::AgentMode::Computer) {
    return rt::block_on(runtime_, tools_.call(name, json(input), mode));
  }

  ui_tools::LabelsMap labels(const char* name, const char* input) {
    auto request = ui_snapshot::UiRequest::parse(name, json(input)).value();
    return rt::block_on(runtime_, tools_.target_labels(request, api::AgentMode::Computer));
  }

  test::FakeClock clock_;
  test::FakeDesktop fake_{clock_};
  test::FakeInput input_;
  AxElement window_;
  rt::Runtime runtime_{{.io_threads = 2, .blocking_threads = 4}};
  std::shared_ptr<browser::BrowserSlot> slot_ = std::make_shared<browser::BrowserSlot>();
  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(true);
  int profile_reads_ = 0;
  UiTools tools_{services(), input_};
};

TEST_F(UiToolsTest, TheTargetIsTheNamedAppTheFrontAppOrTheBrowser) {
  struct Case {
    const char* input;
    api::AgentMode mode;
    std::string starts;
  } cases[] = {
      {R"({})", api::AgentMode::Computer, "App: Chart"},
      {R"({"app":"mail"})", api::AgentMode::Computer, "App: Mail"},
      {R"({"app":"43"})", api::AgentMode::Computer, "App: Mail"},
      // A named native app is driven through accessibility even in browser mode.
      {R"({"app":"Mail"})", api::AgentMode::Browser, "App: Mail"},
      {R"({})", api::AgentMode::Browser, "Error: Chrome is not connected"},
      // Computer mode has no browser_navigate: the text names no tool, in either mode.
      {R"({"app":"Nowhere"})", api::AgentMode::Computer,
       "Error: Nowhere isn't installed as an app. If it's a website, open its web address in "
       "the browser instead."},
      {R"({"app":"Nowhere"})", api::AgentMode::Browser,
       "Error: Nowhere isn't installed as an app. If it's a website, open its web address in "
       "the browser instead."},
  };
  for (const auto& c : cases) {
    auto out = call("ui_snapshot", c.input, c.mode);
    EXPECT_TRUE(out.text.starts_with(c.starts)) << c.input << "\n" << out.text;
  }
  fake_.front = fake_.own;
  fake_.window_list = {};
  auto out = call("ui_snapshot", "{}");
  EXPECT_TRUE(out.text.starts_with("Error: ")) << out.text;
  EXPECT_EQ(call("ui_act", R"({"action":"fly"})").text, "Error: unknown action \"fly\"");
}

TEST_F(UiToolsTest, AChromiumAppIsReadThroughAccessibilityAndItsFailureRemembered) {
  fake_.front = 50;
  auto first = call("ui_snapshot", "{}");
  auto second = call("ui_snapshot", "{}");
  EXPECT_TRUE(first.text.starts_with("App: Chromium")) << first.text;
  EXPECT_TRUE(second.text.starts_with("App: Chromium")) << second.text;
  // The profile folder is looked at once per process; in browser mode not at all.
  EXPECT_EQ(profile_reads_, 1);
  call("ui_snapshot", R"({"app":"chromium"})", api::AgentMode::Browser);
  EXPECT_EQ(profile_reads_, 1);
}

TEST_F(UiToolsTest, TheBrowserTabWithoutAConnectionLeavesTheMemoryAlone) {
  call("ui_snapshot", "{}");
  auto before = rt::block_on(runtime_, tools_.last_observation());
  EXPECT_EQ(call("ui_act", R"({"action":"click","ref":"e1"})", api::AgentMode::Browser).text,
            "Error: Chrome is not connected");
  auto after = rt::block_on(runtime_, tools_.last_observation());
  EXPECT_EQ(after.referenced_elements, before.referenced_elements);
  EXPECT_TRUE(after.has_snapshot);
}

TEST_F(UiToolsTest, LabelsComeOnlyFromTheSnapshotOfTheTargetActedOn) {
  EXPECT_TRUE(labels("ui_act", R"({"action":"click","ref":"e2"})").empty());
  call("ui_snapshot", R"({"app":"Mail"})");
  // The front app is Chart: Mail's e2 ("Archive") says nothing about Chart's e2.
  EXPECT_TRUE(labels("ui_act", R"({"action":"click","ref":"e2"})").empty());
  EXPECT_EQ(labels("ui_act", R"({"action":"click","ref":"e2","app":"Mail"})"),
            (ui_tools::LabelsMap{{"e2", "button \"Archive\""}}));
  call("ui_snapshot", "{}");
  EXPECT_EQ(labels("ui_batch", R"({"actions":[{"action":"click","ref":"e2"},
                                             {"action":"click","ref":"e9"}]})"),
            (ui_tools::LabelsMap{{"e2", "button \"Delete\""}}));
  EXPECT_TRUE(labels("ui_snapshot", "{}").empty());
}

TEST_F(UiToolsTest, AnActionReportsItsStepAndTheChange) {
  call("ui_snapshot", "{}");
  auto out = call("ui_act", R"({"action":"click","ref":"e1"})");
  EXPECT_TRUE(out.text.starts_with("1. click e1 → ok\n\n")) << out.text;
  auto events = fake_.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().substr(0, 7), "action ");
}

// A click whose effect the app shows 250 ms after the request (GTK runs a button's click then) is
// reported with that click: a calculator's display read right after each click showed the
// click before it.
TEST_F(UiToolsTest, AnEffectTheAppShowsLateIsReportedWithTheActionThatCausedIt) {
  AxElement total = fake_.add(window_, "AXStaticText", {{"AXValue", std::string("Total 0")}});
  call("ui_snapshot", "{}");
  std::optional<core::Clock::Instant> clicked;
  fake_.on_action = [&](const AxElement&, std::string_view) {
    clicked = clock_.now();
    return platform::ax_code::kSuccess;
  };
  fake_.on_read = [&](const AxElement& element, std::string_view name) {
    if (element == total && name == "AXValue" && clicked && clock_.now() - *clicked >= 250ms)
      fake_.set(total, "AXValue", std::string("Total 1"));
  };
  // The report is the whole window: its one change is most of it.
  EXPECT_EQ(call("ui_act", R"({"action":"click","ref":"e1"})").text,
            "1. click e1 → ok\n\n"
            "App: Chart — window Visit\n"
            "[e1] button \"Save\"\n"
            "[e2] button \"Delete\"\n"
            "[e3] button \"Print\"\n"
            "text \"Total 1\"");
  fake_.on_action = nullptr;
  fake_.on_read = nullptr;
}

TEST_F(UiToolsTest, AStopDuringAnActionLeavesTheMemoryUnchanged) {
  call("ui_snapshot", "{}");
  auto before = rt::block_on(runtime_, tools_.last_observation());
  rt::StopSource stop;
  std::promise<void> release;
  auto released = release.get_future().share();
  fake_.on_action = [&](const AxElement&, std::string_view) {
    // The app grows a control while the action runs; the run is stopped meanwhile.
    fake_.add(window_, "AXButton", {{"AXTitle", std::string("New")}});
    stop.request_stop();
    released.wait();
    return platform::ax_code::kSuccess;
  };
  const core::Json click = json(R"({"action":"click","ref":"e1"})");
  auto calling = tools_.call("ui_act", click, api::AgentMode::Computer);
  auto result = rt::block_on(runtime_, rt::unless_stopped(std::move(calling), stop.token()));
  EXPECT_FALSE(result.has_value());
  release.set_value();
  auto after = rt::block_on(runtime_, tools_.last_observation());
  EXPECT_EQ(after.referenced_elements, before.referenced_elements);
  // The next call waits for the abandoned action to let go of the session.
  auto next = call("ui_snapshot", "{}");
  EXPECT_NE(next.text.find("\"New\""), std::string::npos);
  fake_.on_action = nullptr;
}

TEST_F(UiToolsTest, CallsNeverOverlap) {
  call("ui_snapshot", "{}");
  std::atomic<int> inside{0}, most{0};
  fake_.on_action = [&](const AxElement&, std::string_view) {
    most = std::max(most.load(), ++inside);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    --inside;
    return platform::ax_code::kSuccess;
  };
  const core::Json click = json(R"({"action":"click","ref":"e1"})");
  std::vector<std::future<ui_tools::UiToolOutput>> calls;
  for (int i = 0; i < 4; ++i)
    calls.push_back(boost::asio::co_spawn(runtime_.io_executor(),
                                          tools_.call("ui_act", click, api::AgentMode::Computer),
                                          boost::asio::use_future));
  for (auto& c : calls)
    EXPECT_TRUE(c.get().text.starts_with("1. click e1 → ok"));
  EXPECT_EQ(most.load(), 1);
}

}  // namespace
