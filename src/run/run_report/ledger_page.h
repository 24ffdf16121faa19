// What a browser snapshot says about the page in the agent's window: the site it is on, and
// whether the page is a sign-in form, a human check or a verification-code prompt.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pause/needs_user.h"

namespace run_report {

// One element line of a snapshot, as the page checks read it.
struct PageElement {
  std::string_view role;
  std::string_view name;  // empty when the line quotes no name
  bool has_ref = false;

  bool operator==(const PageElement&) const = default;
};

// "[e12] textbox \"Password\"" gives role textbox, name Password, with a reference. Leading white
// space and list dashes are skipped; a line without a blank after its role gives nothing.
std::optional<PageElement> parse_element_line(std::string_view line);

// The role "heading", or "h" followed by one decimal digit.
bool is_heading_role(std::string_view role);

// The first line that begins with "Page: " (a browser snapshot's header).
std::optional<std::string_view> find_page_line(std::string_view result);

// The host of the address at the end of a page line, without leading "www."; nothing when the
// line has no "://" or the host has no dot.
std::optional<std::string> site_of_page_line(std::string_view page_line);

// The blocker a page shows, judged from its page line and the element lines of the result, in
// this order of precedence: human check, verification code, sign-in page.
std::optional<pauses::BlockerKind> detect_page_blocker(std::string_view page_line,
                                                       std::string_view result);

}  // namespace run_report
