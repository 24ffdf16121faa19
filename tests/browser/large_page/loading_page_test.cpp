// The large page while it is still arriving: the server sends its 40 MB over two minutes, so every
// read below meets a document the browser is still parsing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "browser/browser_page/page_driver_fixture.h"
#include "browser/chrome_driver.h"
#include "browser/page_snapshot.h"
#include "core/codec.h"
#include "core/image.h"
#include "support/fake_backend.h"
#include "support/large_page.h"
#include "ui_snapshot/snapshot.h"
#include "ui_snapshot/text.h"
#include "ui_snapshot/ui_request.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

class LoadingPageTest : public browser_page::PageDriverFixture {
 protected:
  static void SetUpTestSuite() { start({}); }
  static void TearDownTestSuite() { stop(); }
};

// The page in pieces of 256 kB, one every three quarters of a second after the first.
test::StreamedReply trickled_large_page() {
  const std::string page = test::large_register_page();
  test::StreamedReply reply;
  reply.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  constexpr std::size_t kPiece = 256 * 1024;
  for (std::size_t at = 0; at < page.size(); at += kPiece)
    reply.chunks.push_back(page.substr(at, kPiece));
  reply.delay = 750ms;
  return reply;
}

// A read of a page still loading answers within its bound with what has arrived, says the page is
// still loading, and a search looks through what has arrived and says that it did.
TEST_F(LoadingPageTest, IsReadAndSearchedAsFarAsItHasArrived) {
  test::FakeBackend server;
  server.on_stream("GET", "/register", trickled_large_page());
  const std::string url = server.url("/register");
  (void)run(client_->navigate_page("url", url, false));
  auto driver = *browser::ui::ChromeDriver::on_agent_tab(*client_);

  const auto began = std::chrono::steady_clock::now();
  auto first = run(driver.observe());
  const auto took = std::chrono::steady_clock::now() - began;
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_LT(took, browser::ui::kPartialReadLimit + 10s);
  EXPECT_THAT(first->header, HasSubstr("(page still loading)"));
  const std::string page = first->render_page(1, ui_snapshot::kPageBudget);
  EXPECT_THAT(page, HasSubstr("[e1] textbox \"Record number\"\n[e2] textbox \"Ward name\"\n"))
      << page.substr(0, 600);

  // The screenshot that follows a failed step is bounded as the read is: a page busy parsing
  // draws its next frame late, and a failed step must not wait for it.
  const auto shooting = std::chrono::steady_clock::now();
  auto frame = run(browser::ui::failure_frame(*client_));
  const auto shot = std::chrono::steady_clock::now() - shooting;
  EXPECT_LT(shot, browser::ui::kScreenshotLimit + 3s)
      << "the failure shot took " << std::chrono::duration<double>(shot).count() << " s";
  if (frame) {
    auto bytes = core::base64_decode(*frame);
    ASSERT_TRUE(bytes);
    auto header = core::Image::probe(*bytes);
    ASSERT_TRUE(header) << "the failure shot is not an image";
    EXPECT_EQ(header->format, core::ImageFormat::jpeg);
    EXPECT_LE(header->width, 1280);
  }

  // The form at the top has arrived; the last entry has not.
  struct Search {
    std::string query;
    std::string match;
  };
  for (const auto& [query, match] :
       std::vector<Search>{{"ward name", "textbox \"Ward name\""}, {"Entry 119999", ""}}) {
    ui_snapshot::SnapshotRequest search;
    search.find = query;
    const auto asked = std::chrono::steady_clock::now();
    auto found = run(driver.observe(search));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, browser::ui::kPartialReadLimit + 10s);
    ASSERT_TRUE(found) << query << ": " << found.error().display();
    EXPECT_THAT(found->header, HasSubstr("the search looked through the "));
    EXPECT_THAT(found->header, HasSubstr(" elements loaded so far"));
    EXPECT_THAT(found->header, HasSubstr("(page still loading)"));
    const std::string matches = found->render_matches(query, ui_snapshot::kMatchLimit);
    if (match.empty()) {
      EXPECT_THAT(matches, HasSubstr("Elements matching \"" + query + "\": 0")) << matches;
    } else {
      EXPECT_THAT(matches, HasSubstr("] " + match)) << matches;
    }
  }
}

}  // namespace
