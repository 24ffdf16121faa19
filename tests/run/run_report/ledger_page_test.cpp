/*
 * Tests the parsers for the text of page snapshots: splitting an element line into role, name and
 * a flag for a reference, recognising heading roles, finding the page line and taking the site
 * from its address.
 */
#include "run_report/ledger_page.h"

#include <gtest/gtest.h>

namespace {

using run_report::PageElement;

TEST(LedgerPage, ElementLinesGiveRoleNameAndReference) {
  struct Case {
    const char* line;
    std::optional<PageElement> element;
  };
  // Leading blanks and dashes are skipped, then a valid reference such as [e12] sets the flag. The
  // role runs to the next blank, and a name is taken only if a quote follows at once. So [e12x]
  // button "Go" gives the role [e12x] and an empty name, because button stands where the quote
  // should be.
  const Case cases[] = {
      {"[e12] textbox \"Password\" focused", PageElement{"textbox", "Password", true}},
      {"    - - [e3] button \"Sign in\"", PageElement{"button", "Sign in", true}},
      {"heading \"Just a moment\"", PageElement{"heading", "Just a moment", false}},
      {"link \"unterminated name", PageElement{"link", "unterminated name", false}},
      {"text = \"value\"", PageElement{"text", "", false}},
      {"[e12x] button \"Go\"", PageElement{"[e12x]", "", false}},  // not a reference
      {"[e] button \"Go\"", PageElement{"[e]", "", false}},
      {"separator", std::nullopt},  // no blank after the role
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(run_report::parse_element_line(c.line), c.element) << c.line;
}

TEST(LedgerPage, HeadingRoles) {
  EXPECT_TRUE(run_report::is_heading_role("heading"));
  EXPECT_TRUE(run_report::is_heading_role("h1"));
  EXPECT_TRUE(run_report::is_heading_role("h6"));
  // A single digit may follow the h, so h10 is refused although it starts like h1.
  EXPECT_FALSE(run_report::is_heading_role("h10"));
  EXPECT_FALSE(run_report::is_heading_role("hx"));
  EXPECT_FALSE(run_report::is_heading_role("h"));
}

TEST(LedgerPage, SiteIsTheHostOfTheAddressAfterTheLastDash) {
  struct Case {
    const char* page_line;
    std::optional<std::string> site;
  };
  const Case cases[] = {
      {"Page: Sign in — Portal — https://www.portal.example.com/login?next=/home",
       "portal.example.com"},
      {"Page: https://www.www.clinic.org#top", "clinic.org"},
      {"Page: Title — http://a.example.com://b.example.com/x", "a.example.com"},
      {"Page: Local — http://intranet:8080/app", std::nullopt},  // no dot in the host
      {"Page: Local — intranet.example.com/app", std::nullopt},  // no scheme
      {"Page: Blank — about:blank", std::nullopt},
      {"Page: Odd — https://www./path", std::nullopt},
      {"Page: Port — https://Example.COM:8443/", "Example.COM:8443"},  // as written
  };
  for (const auto& c : cases)
    EXPECT_EQ(run_report::site_of_page_line(c.page_line), c.site) << c.page_line;
}

TEST(LedgerPage, PageLineIsTheFirstLineBeginningWithPage) {
  EXPECT_EQ(run_report::find_page_line("Clicked\nPage: A — https://a.com\nPage: B — https://b.com"),
            std::optional<std::string_view>("Page: A — https://a.com"));
  EXPECT_EQ(run_report::find_page_line("  Page: indented — https://a.com"), std::nullopt);
}

}  // namespace
