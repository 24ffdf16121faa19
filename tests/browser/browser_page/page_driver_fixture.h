// The page driver's suites against Debian's chromium for real (headed, on the test script's
// desktop), each suite with a Chrome, a home and fixture pages of its own.
#pragma once

#include <gtest/gtest.h>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "browser/agent_chrome.h"
#include "browser/agent_profile.h"
#include "browser/browser_client.h"
#include "browser/chrome_driver.h"
#include "browser/chrome_process.h"
#include "browser/connect.h"
#include "core/json.h"
#include "data_dirs/account.h"
#include "rt/runtime.h"
#include "support/fixture_pages.h"
#include "support/process_watch.h"
#include "support/temp_home.h"
#include "ui_snapshot/ui_action.h"

namespace browser_page {

using namespace std::chrono_literals;

class PageDriverFixture : public ::testing::Test {
 protected:
  // Starts the suite's Chrome, its home and the fixture pages it serves.
  static void start(std::map<std::string, std::string> pages,
                    std::map<std::string, std::chrono::milliseconds> delays = {}) {
    if (std::getenv("DISPLAY") == nullptr) return;
    // A profile of this process's own: test processes run side by side.
    home_ = new test::TempHome();
    data_dirs::testing::forget_current_account();
    data_dirs::set_current_account(std::nullopt);
    runtime_ = new rt::Runtime({.io_threads = 2, .blocking_threads = 1});
    pages_ = new test::FixturePages(*runtime_, std::move(pages), std::move(delays));
    chrome_ = new std::shared_ptr<browser::AgentChrome>(
        std::make_shared<browser::AgentChrome>(runtime_->io_executor()));
    browser::ConnectOptions options;
    options.client.runtime = runtime_;
    browser::Connector connector(**chrome_, options);
    auto connected = rt::block_on(*runtime_, connector.connect(std::nullopt));
    if (!connected) return;
    client_ = connected->release();
    (void)rt::block_on(*runtime_, client_->set_window_visible(false));
  }
  static void stop() {
    if (runtime_ == nullptr) return;
    delete client_;
    client_ = nullptr;
    const auto profile = browser::agent_profile_dir();
    delete chrome_;  // closing the pipe ends our Chrome
    browser::quit_chrome_using_profile(profile);
    test::wait_until([&] { return browser::chrome_pids_using_profile(profile).empty(); });
    delete pages_;
    delete runtime_;
    runtime_ = nullptr;
    data_dirs::testing::forget_current_account();
    delete home_;
    home_ = nullptr;
  }
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr)
      GTEST_SKIP() << "needs a display: run under scripts/with-desktop";
    ASSERT_NE(client_, nullptr) << "the agent's Chrome did not connect";
  }

  template <class T>
  static T run(boost::asio::awaitable<T> task) {
    return rt::block_on(*runtime_, std::move(task));
  }

  // Opens a fixture page in the agent tab and waits until it has loaded.
  browser::ui::ChromeDriver open(std::string_view path) { return open_url(pages_->url(path)); }
  browser::ui::ChromeDriver open_url(std::string url) {
    auto navigated = run(client_->navigate_page("url", url, false));
    // A navigation still going on would leave the driver on the page before.
    EXPECT_EQ(navigated.value_or(navigated.error()), "Navigated to " + url);
    auto driver = browser::ui::ChromeDriver::on_agent_tab(*client_);
    EXPECT_TRUE(driver);
    run(driver->settle());
    return std::move(*driver);
  }

  static std::string page_text(browser::ui::ChromeDriver& driver) {
    auto snapshot = run(driver.observe());
    EXPECT_TRUE(snapshot) << snapshot.error().display();
    return snapshot ? snapshot->render_page(1, 12000) : std::string();
  }

  // The reference of the first line whose role and name are these.
  static std::string ref_of(browser::ui::ChromeDriver& driver, std::string_view role,
                            std::string_view name) {
    auto snapshot = run(driver.observe());
    if (!snapshot) return "<no snapshot>";
    for (const auto& node : snapshot->nodes)
      if (node.role == role && node.name == name && node.ref) return *node.ref;
    return "<no " + std::string(role) + " " + std::string(name) + ">";
  }

  static core::Result<std::string> act(browser::ui::ChromeDriver& driver,
                                       const core::Json& action) {
    auto parsed = ui_snapshot::UiAction::parse(action);
    if (!parsed) return std::unexpected(parsed.error());
    return run(driver.perform(*parsed));
  }

  static core::Json evaluate(const std::string& expression) {
    auto value = run(client_->evaluate(*client_->selected_tab(), expression));
    EXPECT_TRUE(value) << value.error();
    return value ? *value : core::Json();
  }
  static std::vector<std::string> seen() {
    return evaluate("window.seen").get<std::vector<std::string>>();
  }
  static void forget_seen() { evaluate("window.seen.length = 0"); }

  static inline test::TempHome* home_ = nullptr;
  static inline rt::Runtime* runtime_ = nullptr;
  static inline test::FixturePages* pages_ = nullptr;
  static inline std::shared_ptr<browser::AgentChrome>* chrome_ = nullptr;
  static inline browser::BrowserClient* client_ = nullptr;
};

}  // namespace browser_page
