// A page of 242,011 elements (40 MB) in the agent's Chrome: read in part, searched whole. It runs
// with no other test beside it: the browser takes minutes over this page on a busy machine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "browser/browser_page/page_driver_fixture.h"
#include "browser/page_snapshot.h"
#include "support/large_page.h"
#include "ui_snapshot/snapshot.h"
#include "ui_snapshot/text.h"
#include "ui_snapshot/ui_request.h"

namespace {

using core::Json;
using namespace std::chrono_literals;

class LargePageTest : public browser_page::PageDriverFixture {
 protected:
  static void SetUpTestSuite() { start({}); }
  static void TearDownTestSuite() { stop(); }
};

// The large page is read from the view down, bounded, and says so in its header (how fast is
// the browser benchmark's figure); a search still reaches a field at its very end, and the field
// found can be filled.
TEST_F(LargePageTest, IsReadFromTheViewDownAndSearchedWhole) {
  const auto file = home_->root() / "large-register.html";
  {
    std::ofstream out(file, std::ios::binary);
    out << test::large_register_page();
  }
  ASSERT_GE(std::filesystem::file_size(file), 40'000'000u);
  const std::string url = "file://" + file.string();
  auto navigated = run(client_->navigate_page("url", url, false));
  ASSERT_TRUE(navigated) << navigated.error();
  // Loading it takes the browser a while; the snapshot is timed on the loaded page.
  const std::string tab = *client_->selected_tab();
  bool loaded = false;
  for (const auto until = std::chrono::steady_clock::now() + 180s;
       !loaded && std::chrono::steady_clock::now() < until;) {
    auto state = run(client_->evaluate(tab, "document.readyState", 10s));
    loaded = state && *state == "complete";
    if (!loaded) std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(loaded) << "the large page did not load";
  const std::string elements = evaluate("String(document.getElementsByTagName('*').length)");
  ASSERT_EQ(elements, "242011");
  auto driver = *browser::ui::ChromeDriver::on_agent_tab(*client_);

  // The first read describes the view's elements from their markup: it does not wait for the
  // browser to build its accessibility objects for the whole document (tens of seconds for this
  // one).
  auto first = run(driver.observe());
  ASSERT_TRUE(first) << first.error().display();
  // "(partial read of a large page: N of its 242011 elements, ...)", N as many as the read took.
  const std::string lead = "Page: Large register — " + url + " (partial read of a large page: ";
  auto header_of = [&](const std::string& header, std::string_view rest) {
    if (!header.starts_with(lead)) return std::string("no partial mark: ") + header;
    const std::string read =
        header.substr(lead.size(), header.find(' ', lead.size()) - lead.size());
    if (std::stoll(read) > 4 * browser::kPartialElementsPerPage) return "read " + read;
    return lead + read +
           " of its 242011 elements, in and near the view; roles and names read from the page's "
           "markup; " +
           std::string(rest);
  };
  EXPECT_EQ(first->header, header_of(first->header, "later pages read further down)"));
  const std::string page = first->render_page(1, ui_snapshot::kPageBudget);
  // The read goes on past the first page, which is therefore whole.
  const std::string marker = first->header + "\n[page 1/";
  ASSERT_TRUE(page.starts_with(marker)) << page.substr(0, 400);
  const std::string lines = page.substr(page.find('\n', marker.size()) + 1);
  EXPECT_EQ(lines.substr(0, lines.find("\n[e5] ")),
            "h1 \"Ward register\"\n"
            "[e1] textbox \"Record number\"\n"
            "[e2] textbox \"Ward name\"\n"
            "[e3] button \"Look up\"\n"
            "[e4] textbox \"Entry 0\"");
  // Its references name the elements as after an accessibility read.
  auto typed = act(driver, {{"action", "fill"}, {"ref", "e1"}, {"value", "MRN 7"}});
  ASSERT_TRUE(typed) << typed.error().display();
  EXPECT_EQ(evaluate("document.getElementById('mrn').value"), "MRN 7");
  auto clicked = act(driver, {{"action", "click"}, {"ref", "e4"}});
  ASSERT_TRUE(clicked) << clicked.error().display();
  EXPECT_EQ(evaluate("document.activeElement.name"), "f0");

  ASSERT_TRUE(run(driver.observe()));

  // The next page reads on down the document.
  ui_snapshot::SnapshotRequest next;
  next.page = 2;
  auto second = run(driver.observe(next));
  ASSERT_TRUE(second) << second.error().display();
  const std::string page_two = second->render_page(2, ui_snapshot::kPageBudget);
  EXPECT_THAT(page_two, ::testing::HasSubstr("\n[page 2/"));
  const std::string last_on_first = page.substr(page.rfind("textbox \"Entry "));
  const int last_entry = std::stoi(last_on_first.substr(15));
  EXPECT_THAT(page_two,
              ::testing::HasSubstr("textbox \"Entry " + std::to_string(last_entry + 1) + "\""));

  // A search looks through the whole document: the form's field, and a field far below the part
  // read, which can then be filled.
  struct Search {
    std::string query;
    std::string name;
  };
  for (const auto& [query, name] :
       std::vector<Search>{{"ward name", "Ward name"}, {"Entry 30000", "Entry 30000"}}) {
    ui_snapshot::SnapshotRequest search;
    search.find = query;
    auto found = run(driver.observe(search));
    ASSERT_TRUE(found) << found.error().display();
    std::string ref;
    for (const auto& node : found->nodes)
      if (node.role == "textbox" && node.name == name && node.ref) ref = *node.ref;
    ASSERT_FALSE(ref.empty()) << query;
    EXPECT_EQ(found->render_matches(query, ui_snapshot::kMatchLimit),
              header_of(found->header, "the search looked through all 242011 elements)") +
                  "\nElements matching \"" + query + "\": 1\n[" + ref + "] textbox \"" + name +
                  "\"");
    auto filled = act(driver, {{"action", "fill"}, {"ref", ref}, {"value", "Bed 12"}});
    ASSERT_TRUE(filled) << query << ": " << filled.error().display();
  }
  EXPECT_EQ(evaluate("document.getElementById('ward').value"), "Bed 12");
  EXPECT_EQ(evaluate("document.querySelector('[name=f30000]').value"), "Bed 12");
}

}  // namespace

namespace {

// A search of a large real page (node's API reference, all of it on one page) for a word on
// nearly every element stops at its limit of candidates, says so, and says the same each time.
TEST_F(LargePageTest, ASearchSaysHowFarItLookedAndWhyItStoppedThere) {
  const std::string url = "file:///usr/share/doc/nodejs/api/all.html";
  ASSERT_TRUE(std::filesystem::exists(url.substr(7))) << "Debian's nodejs ships its reference";
  auto navigated = run(client_->navigate_page("url", url, false));
  ASSERT_TRUE(navigated) << navigated.error();
  const std::string tab = *client_->selected_tab();
  bool loaded = false;
  for (const auto until = std::chrono::steady_clock::now() + 120s;
       !loaded && std::chrono::steady_clock::now() < until;) {
    auto state = run(client_->evaluate(tab, "document.readyState", 10s));
    loaded = state && *state == "complete";
    if (!loaded) std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(loaded) << "node's reference did not load";
  const long long total = evaluate("document.getElementsByTagName('*').length").get<long long>();
  ASSERT_GT(total, browser::kLargePageElements);
  auto driver = *browser::ui::ChromeDriver::on_agent_tab(*client_);
  ui_snapshot::SnapshotRequest search;
  search.find = "the";
  std::vector<std::string> reaches;
  for (int i = 0; i < 2; ++i) {
    auto found = run(driver.observe(search));
    ASSERT_TRUE(found) << found.error().display();
    const std::string& header = found->header;
    const std::string lead = "; the search looked through the first ";
    const std::string tail = " of " + std::to_string(total) +
                             " elements and stopped there at its limit of 120 candidates)";
    ASSERT_NE(header.find(lead), std::string::npos) << header;
    ASSERT_TRUE(header.ends_with(tail)) << header;
    const std::string looked =
        header.substr(header.find(lead) + lead.size(),
                      header.size() - tail.size() - header.find(lead) - lead.size());
    EXPECT_LT(std::stoll(looked), total) << header;
    reaches.push_back(looked);
  }
  EXPECT_EQ(reaches[0], reaches[1]) << "two searches of the same page went as far";
}

}  // namespace
