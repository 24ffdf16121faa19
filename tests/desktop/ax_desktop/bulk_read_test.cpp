// Reading many elements at once through AT-SPI on a real desktop (run inside scripts/with-desktop):
// the GTK fixture's whole tree, read in one request, tells what asking each element tells, and a
// bulk read of the elements it holds costs that request and what the tree lacks, not several
// requests per element.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ax/app_target.h"
#include "linux_atspi/atspi_accessibility.h"
#include "linux_atspi/atspi_transport.h"
#include "support/build_paths.h"
#include "support/child_process.h"

namespace {

using namespace std::chrono_literals;
using platform::AxElement;
using platform::AxRead;
using platform::AxValue;

TEST(AtspiBulkRead, TheTreeTellsWhatEachElementTellsForFewerRequestsThanElements) {
  // The form without its list rows, which the list makes on demand and the tree cannot hold.
  pid_t pid = test::start_child(
      {.argv = {test::kAxFixture, "--rows", "0"}, .output = "/dev/null", .own_group = true});
  auto reader = linux_atspi::make_atspi_accessibility();
  std::optional<AxElement> window;
  for (auto deadline = std::chrono::steady_clock::now() + 30s;
       !window && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
    if (auto app = reader->application(pid)) window = ax::focused_window(*reader, *app);
  }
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
    auto values = reader->attributes(element, names);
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
  auto together = reader->attributes_of(reads, 5s);
  const std::uint64_t requests = linux_atspi::atspi_requests() - before;

  for (std::size_t i = 0; i < elements.size(); ++i) {
    ASSERT_TRUE(together[i]) << elements[i].path;
    EXPECT_EQ(*together[i], alone[i]) << elements[i].path;
  }
  EXPECT_LT(requests, elements.size()) << elements.size() << " elements";
  ::kill(-pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace
