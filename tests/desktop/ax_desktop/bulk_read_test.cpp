// Reading many elements at once through AT-SPI on a real desktop (run inside scripts/with-desktop):
// the GTK fixture's whole tree, read in one request, tells what asking each element tells, and a
// bulk read of the elements it holds costs that request and what the tree lacks, not several
// requests per element. Rows its list has scrolled out of view are told as such, without the
// request for their frames.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ax/app_target.h"
#include "linux_atspi/atspi_accessibility.h"
#include "linux_atspi/atspi_transport.h"
#include "support/build_paths.h"
#include "support/child_process.h"

namespace {

using namespace std::chrono_literals;
using platform::AxElement;
using platform::AxPair;
using platform::AxRead;
using platform::AxValue;

// The GTK fixture's form, its list holding the rows asked for, ended with the test.
class AtspiBulkRead : public ::testing::Test {
 protected:
  ~AtspiBulkRead() override {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

  // Starts the form; its window, or nothing when it did not show one.
  std::optional<AxElement> start_form(int rows) {
    pid_ = test::start_child({.argv = {test::kAxFixture, "--rows", std::to_string(rows)},
                              .output = "/dev/null",
                              .own_group = true});
    std::optional<AxElement> window;
    for (auto deadline = std::chrono::steady_clock::now() + 30s;
         !window && std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(50ms)) {
      if (auto app = reader_->application(pid_)) window = ax::focused_window(*reader_, *app);
    }
    return window;
  }

  std::unique_ptr<platform::Accessibility> reader_ = linux_atspi::make_atspi_accessibility();
  pid_t pid_ = -1;
};

TEST_F(AtspiBulkRead, TheTreeTellsWhatEachElementTellsForFewerRequestsThanElements) {
  // The form without its list rows, which the list makes on demand and the tree cannot hold.
  std::optional<AxElement> window = start_form(0);
  ASSERT_TRUE(window) << "the fixture did not show its window";

  // Every element below the window, each asked on its own.
  const std::vector<std::string> names = {"AXRole",        "AXSubrole",  "AXTitle",
                                          "AXDescription", "AXChildren", "AXEnabled",
                                          "AXFocused",     "AXSelected", "AXValue"};
  std::vector<AxElement> elements;
  std::vector<std::vector<AxValue>> alone;
  std::vector<AxElement> next = {*window};
  while (!next.empty()) {
    AxElement element = next.back();
    next.pop_back();
    auto values = reader_->attributes(element, names);
    if (const auto* children = std::get_if<std::vector<AxElement>>(&values[4]))
      next.insert(next.end(), children->begin(), children->end());
    elements.push_back(element);
    alone.push_back(std::move(values));
  }
  ASSERT_GT(elements.size(), 15U);

  std::vector<AxRead> reads;
  for (const auto& element : elements)
    reads.push_back(AxRead{element, names});
  const std::uint64_t before = linux_atspi::atspi_requests();
  auto together = reader_->attributes_of(reads, 5s);
  const std::uint64_t requests = linux_atspi::atspi_requests() - before;

  for (std::size_t i = 0; i < elements.size(); ++i) {
    ASSERT_TRUE(together[i]) << elements[i].path;
    EXPECT_EQ(*together[i], alone[i]) << elements[i].path;
  }
  EXPECT_LT(requests, elements.size()) << elements.size() << " elements";
}

// The form's list shows a few of its 300 rows; GTK 3 says which (SHOWING, by its viewport). A
// read that asks whether a row is in view gets the frames of those alone: the others are out of
// view by their frames too, and cost no request for them.
TEST_F(AtspiBulkRead, RowsScrolledOutOfViewAreToldSoWithoutAskingTheirFrames) {
  std::optional<AxElement> window = start_form(300);
  ASSERT_TRUE(window) << "the fixture did not show its window";

  // The list's rows and the frame of the scroll area around them, each element asked on its own.
  const std::vector<std::string> look = {"AXRole", "AXChildren", "AXPosition", "AXSize"};
  std::vector<AxElement> rows;
  std::vector<std::pair<AxPair, AxPair>> frames;  // each row's own, read alone
  std::optional<std::pair<AxPair, AxPair>> view;
  std::vector<AxElement> next = {*window};
  while (!next.empty()) {
    AxElement element = next.back();
    next.pop_back();
    auto values = reader_->attributes(element, look);
    const auto* role = std::get_if<std::string>(&values[0]);
    const auto* position = std::get_if<AxPair>(&values[2]);
    const auto* size = std::get_if<AxPair>(&values[3]);
    if (role && *role == "AXScrollArea" && position && size) view = {{*position, *size}};
    if (role && *role == "AXRow") {
      ASSERT_TRUE(position && size) << element.path;
      rows.push_back(element);
      frames.push_back({*position, *size});
      continue;
    }
    if (const auto* children = std::get_if<std::vector<AxElement>>(&values[1]))
      next.insert(next.end(), children->begin(), children->end());
  }
  ASSERT_EQ(rows.size(), 300U);
  ASSERT_TRUE(view);
  auto overlaps_view = [&](const std::pair<AxPair, AxPair>& frame) {
    return frame.first.second < view->first.second + view->second.second &&
           frame.first.second + frame.second.second > view->first.second;
  };

  auto read_rows = [&](const std::vector<std::string>& names) {
    std::vector<AxRead> reads;
    for (const auto& row : rows)
      reads.push_back(AxRead{row, names});
    const std::uint64_t before = linux_atspi::atspi_requests();
    auto values = reader_->attributes_of(reads, 5s);
    return std::pair{std::move(values), linux_atspi::atspi_requests() - before};
  };
  const std::vector<std::string> with_frames = {"AXEnabled", "AXPosition", "AXSize"};
  std::vector<std::string> asking_shown = with_frames;
  asking_shown.emplace_back(platform::kShown);
  (void)read_rows(with_frames);  // every row's role known, as a walk has it by then
  auto [framed, framed_requests] = read_rows(with_frames);
  auto [told, told_requests] = read_rows(asking_shown);

  std::size_t in_view = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].path);
    ASSERT_TRUE(framed[i] && told[i]);
    const auto* shown = std::get_if<bool>(&(*told[i])[3]);
    ASSERT_NE(shown, nullptr);
    if (*shown) {
      ++in_view;
      EXPECT_EQ((*told[i])[1], (*framed[i])[1]);
      EXPECT_EQ((*told[i])[2], (*framed[i])[2]);
    } else {
      EXPECT_FALSE(overlaps_view(frames[i]));
      EXPECT_TRUE(std::holds_alternative<std::monostate>((*told[i])[1]));
      EXPECT_TRUE(std::holds_alternative<std::monostate>((*told[i])[2]));
    }
    if (overlaps_view(frames[i])) {
      EXPECT_TRUE(*shown);
    }
  }
  EXPECT_GE(in_view, 3U);
  EXPECT_LE(in_view, 20U);
  // One request fewer for each row out of view.
  EXPECT_EQ(framed_requests - told_requests, rows.size() - in_view);
}

}  // namespace

// A reader that has only just found the app (as a snapshot's first read of it has) waits for it
// as often as one that has read it before: the app's role and its toolkit cost no round of their
// own. Found, then its window and the window's own facts read twice, counting the exchanges.
TEST_F(AtspiBulkRead, AnAppJustFoundIsReadInNoMoreRoundsThanOneReadBefore) {
  ASSERT_TRUE(start_form(20)) << "the fixture did not show its window";
  auto fresh = linux_atspi::make_atspi_accessibility();
  std::optional<AxElement> app = fresh->application(pid_);
  ASSERT_TRUE(app);
  const std::vector<std::string> window_facts = {"AXTitle", "AXDescription", "AXPosition", "AXSize",
                                                 "AXChildren"};
  auto rounds = [&] {
    const std::uint64_t before = linux_atspi::atspi_exchanges();
    std::optional<AxElement> window = ax::focused_window(*fresh, *app);
    EXPECT_TRUE(window);
    if (window) {
      auto facts = fresh->attributes(*window, window_facts);
      EXPECT_EQ(facts[0], AxValue(std::string("Intake form")));
    }
    return linux_atspi::atspi_exchanges() - before;
  };
  const std::uint64_t first = rounds();
  const std::uint64_t again = rounds();
  EXPECT_EQ(first, again);
}
