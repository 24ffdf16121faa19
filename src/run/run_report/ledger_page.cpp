/*
 * Reads a browser snapshot as lines of text and decides whether the page blocks the agent.
 * find_page_line picks the header, site_of_page_line cuts the host out of it, and
 * detect_page_blocker parses the remaining lines into elements and tests them against phrase
 * lists. The phrases are lower case, so they match only text that was lowered first. Parsed
 * elements are views into that text and must not outlive it.
 */
#include "run_report/ledger_page.h"

#include <string>
#include <vector>

#include "core/text.h"
#include "run_report/ledger_text.h"

namespace run_report {
namespace {

using pauses::BlockerKind;

using Phrases = std::vector<std::string_view>;

// Phrases of a human check when an element's own name carries them...
const Phrases kHumanCheckNamePhrases = {"verify you are human",  "verifying you are human",
                                        "i'm not a robot",       "are you a robot",
                                        "checking your browser", "press & hold",
                                        "press and hold",        "unusual traffic"};
// ...unless that name is a footer line of a site protected by a check service.
const Phrases kHumanCheckFooterPhrases = {"protected by", "privacy policy", "terms of service"};
// Phrases of a human check in the page title or a heading.
const Phrases kHumanCheckTitlePhrases = {
    "just a moment",  "attention required",   "captcha",
    "security check", "verify you are human", "are you a robot"};
// These are searched for in the whole result, not just in titles and headings.
const Phrases kVerificationCodePhrases = {"verification code",   "two-factor",
                                          "2-step verification", "two-step verification",
                                          "authentication code", "enter the code we sent",
                                          "one-time code"};
const Phrases kSignInTitlePhrases = {"sign in", "sign-in", "signin", "log in", "login", "log-in"};
const Phrases kPasswordNamePhrases = {"password", "passcode"};
const Phrases kTextFieldRoles = {"textbox", "textfield", "text field"};

bool contains(std::string_view text, const Phrases& phrases) {
  return contains_any(text, phrases);
}

// A plain range test accepts negative char values, which bytes of UTF-8 text may have and
// std::isdigit does not allow.
bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

// An element without a reference never counts. The role "password" is enough by itself; a text
// field also needs a telling name.
bool is_password_field(const PageElement& element) {
  if (!element.has_ref) return false;
  if (element.role == "password") return true;
  for (std::string_view role : kTextFieldRoles)
    if (element.role == role) return contains(element.name, kPasswordNamePhrases);
  return false;
}

}  // namespace

// For "- [e12] textbox \"Password\"" the dash goes first, then the reference sets has_ref, the
// role ends at the next blank and the name is what stands between the quotes.
std::optional<PageElement> parse_element_line(std::string_view line) {
  std::string_view text = core::trim_start(line);
  while (text.starts_with("- "))
    text.remove_prefix(2);

  PageElement element;
  if (text.starts_with("[e")) {
    std::size_t pos = 2;
    while (pos < text.size() && is_ascii_digit(text[pos]))
      ++pos;
    // At least one digit and the closing "] " are required. Otherwise nothing is removed, and "[e]
    // button" is read with "[e]" as its role.
    if (pos > 2 && text.substr(pos).starts_with("] ")) {
      element.has_ref = true;
      text.remove_prefix(pos + 2);
    }
  }

  std::size_t blank = text.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  element.role = text.substr(0, blank);
  std::string_view rest = text.substr(blank + 1);
  if (rest.starts_with('"')) {
    rest.remove_prefix(1);
    // Without a closing quote, find gives npos and the name runs to the end of the line.
    element.name = rest.substr(0, rest.find('"'));
  }
  return element;
}

bool is_heading_role(std::string_view role) {
  return role == "heading" || (role.size() == 2 && role[0] == 'h' && is_ascii_digit(role[1]));
}

std::optional<std::string_view> find_page_line(std::string_view result) {
  for (std::string_view line : result_lines(result))
    if (line.starts_with("Page: ")) return line;
  return std::nullopt;
}

std::optional<std::string> site_of_page_line(std::string_view page_line) {
  std::string_view address = page_line;
  if (std::size_t dash = address.rfind(" — "); dash != std::string_view::npos)
    address.remove_prefix(dash + std::string_view(" — ").size());
  address = core::trim(address);

  std::size_t scheme = address.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  std::string_view host = address.substr(scheme + 3);
  host = host.substr(0, host.find("://"));
  // Path, query and fragment are dropped, but a port stays part of the host.
  host = host.substr(0, host.find_first_of("#/?"));
  while (host.starts_with("www."))
    host.remove_prefix(4);
  // A host such as "localhost" has no dot and gives no site.
  if (host.empty() || host.find('.') == std::string_view::npos) return std::nullopt;
  return std::string(host);
}

std::optional<pauses::BlockerKind> detect_page_blocker(std::string_view page_line,
                                                       std::string_view result) {
  std::string lower_page_line = core::to_lower(page_line);
  // elements and heading_names hold views into this string, so it has to stay alive and unchanged
  // until the function returns.
  std::string lower_result = core::to_lower(result);

  std::vector<PageElement> elements;
  std::vector<std::string_view> heading_names;
  for (std::string_view line : result_lines(lower_result)) {
    std::optional<PageElement> element = parse_element_line(line);
    if (!element) continue;
    elements.push_back(*element);
    if (is_heading_role(element->role)) heading_names.push_back(element->name);
  }

  // The page line or any heading carries one of the phrases.
  auto title_says = [&](const Phrases& phrases) {
    if (contains(lower_page_line, phrases)) return true;
    for (std::string_view name : heading_names)
      if (contains(name, phrases)) return true;
    return false;
  };

  // The footer exception applies per name: a footer line does not hide another element that
  // carries a human-check phrase.
  for (const PageElement& element : elements)
    if (contains(element.name, kHumanCheckNamePhrases) &&
        !contains(element.name, kHumanCheckFooterPhrases))
      return BlockerKind::HumanCheck;
  if (title_says(kHumanCheckTitlePhrases)) return BlockerKind::HumanCheck;

  // Tested before the sign-in check, so a page with both a password field and the words
  // "verification code" is reported as TwoFactor.
  if (contains(lower_result, kVerificationCodePhrases)) return BlockerKind::TwoFactor;

  bool has_password_field = false;
  for (const PageElement& element : elements)
    if (is_password_field(element)) has_password_field = true;
  // Both signs are needed: a password field may belong to another form, and a "log in" heading may
  // stand on a page without one.
  if (has_password_field && title_says(kSignInTitlePhrases)) return BlockerKind::SignIn;

  return std::nullopt;
}

}  // namespace run_report
