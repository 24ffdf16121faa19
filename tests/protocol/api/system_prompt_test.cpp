/*
 * Pins the fixed prompt texts by length, shape and key phrases, then checks how api::system_prompt
 * joins them for a mode, a permission setting and a workspace flag. The text tests read the
 * constants directly. The assembly tests rebuild the expected prompt from those same constants,
 * from api::element_prompt and from api::bash_tools_text, and compare whole strings. An edit to a
 * text therefore usually means new numbers in the first test, while an edit to the order or the
 * separators shows up in the last one.
 */
#include "api/system_prompt.h"

#include <gtest/gtest.h>

#include "api/element_tools.h"

namespace {

using api::AgentMode;

// Fills {desktop} in the expected prompts. The last test also spells this value out inside its
// literals, so the two must change together.
constexpr std::string_view kDesktop = "Debian GNU/Linux 12 (bookworm) with the GNOME desktop";

// A GNOME desktop with every tool the prompt can name.
const platform::DesktopTools kTools{.launcher = "gtk-launch",
                                    .opener = "xdg-open",
                                    .clipboard = "xclip",
                                    .file_search = "locate",
                                    .text_editor = "org.gnome.TextEditor"};

// Counts UTF-8 code points, not bytes, by skipping continuation bytes, whose top two bits are 10.
// The check mark "✓" is E2 9C 93: E2 masks to C0 and counts, 9C and 93 mask to 80 and don't, so
// three bytes give 1.
std::size_t scalars(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Any edit that changes a text's length fails here, even when its wording is checked nowhere else.
TEST(SystemPromptTexts, HaveTheirLengthsAndShapes) {
  struct Case {
    const char* name;
    std::string_view text;
    // In code points as scalars() counts them, so a text with "✓" has a larger size() than this.
    std::size_t length;
  };
  const Case cases[] = {
      {"foreground", api::kForegroundText, 1159}, {"background", api::kBackgroundText, 932},
      {"skip step", api::kSkipStepHint, 231},     {"working rules", api::kWorkingRules, 871},
      {"ask rules", api::kAskRules, 745},         {"auto rules", api::kAutoRules, 825},
      {"workspace", api::kWorkspaceBlock, 2390},  {"voice rules", api::kVoiceRules, 881},
  };
  // EXPECT rather than ASSERT lets the loop go on after a mismatch, and the name tells which text
  // failed.
  for (const auto& c : cases)
    EXPECT_EQ(scalars(c.text), c.length) << c.name;

  EXPECT_TRUE(api::kForegroundText.starts_with(
      "You are Marrowlight Computer, a Linux desktop (X11) computer control agent on {desktop}. "));
  EXPECT_TRUE(api::kBackgroundText.starts_with(
      "You are Marrowlight Computer working in the background on {desktop}. "));
  EXPECT_EQ(api::kRequestScreenHint,
            "If the task needs a desktop app that ui_snapshot can't read (it will say so), call "
            "request_screen with a short reason instead of working around it. The user can then "
            "let you take over the screen.");
  EXPECT_EQ(api::kSkipStepHint,
            "If a step needs a desktop app that ui_snapshot can't read or click (it will say "
            "so), don't work around it with bash: skip that step, finish the rest, and list it "
            "under \"Not done:\" so the user can do it or run it again in Take over.");
  // This text brings its own leading blank line; the other parts get their separators when the
  // prompt is joined.
  EXPECT_TRUE(api::kVoiceRules.starts_with("\n\n"));

  // Paragraph and line structure.
  auto count = [](std::string_view text, std::string_view part) {
    std::size_t n = 0;
    // Steps one character past each hit, so overlapping matches count too: "\n\n\n" holds "\n\n"
    // twice.
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1))
      ++n;
    return n;
  };
  EXPECT_EQ(count(api::kForegroundText, "\n\n"), 6u);
  EXPECT_EQ(count(api::kBackgroundText, "\n\n"), 5u);
  EXPECT_EQ(count(api::kBackgroundText, "\n- "), 3u);
  EXPECT_TRUE(api::kWorkingRules.starts_with("How to work:\n- "));
  // The heading line comes before the first bullet, so that bullet has a newline in front and is
  // counted: 6 matches are 6 rules.
  EXPECT_EQ(count(api::kWorkingRules, "\n- "), 6u);
  EXPECT_TRUE(api::kAskRules.starts_with("- "));
  // The text opens with "- " and no newline, so its first rule is not counted: 3 matches mean 4
  // rules. The same holds for the auto rules.
  EXPECT_EQ(count(api::kAskRules, "\n- "), 3u);
  EXPECT_TRUE(api::kAutoRules.starts_with("- "));
  EXPECT_EQ(count(api::kAutoRules, "\n- "), 3u);
  EXPECT_EQ(count(api::kWorkspaceBlock, "\n\n- "), 1u);
  // Includes the bullet matched just above, because "\n\n- " contains "\n- ".
  EXPECT_EQ(count(api::kWorkspaceBlock, "\n- "), 11u);
}

// A rename that keeps the length would pass the length check, so the tool names and quoted values
// are looked up one by one.
TEST(SystemPromptTexts, CarryTheNamesTheModelMustUse) {
  for (auto phrase : {"view_image", "marrowlight_create_patients", "Not done:", "✓"})
    EXPECT_TRUE(contains(api::kWorkingRules, phrase)) << phrase;
  for (auto phrase : {"ask_user", "marrowlight_create_memory", "\"sign_in\"", "\"blocker\""})
    EXPECT_TRUE(contains(api::kAskRules, phrase)) << phrase;
  for (auto phrase : {"Auto", "allowDuplicate", "Not done:", "marrowlight_*"})
    EXPECT_TRUE(contains(api::kAutoRules, phrase)) << phrase;
  // The auto rules take the place of the ask rules in auto mode, so they must not send the model
  // to ask_user.
  EXPECT_FALSE(contains(api::kAutoRules, "ask_user"));
  for (auto phrase :
       {"marrowlight_get_today", "marrowlight_search_computer_threads",
        "marrowlight_get_computer_thread", "marrowlight_undo_computer_write", "marrowlight_emr_*",
        "marrowlight_complete_task", "marrowlight_update_task", "\"in_progress\"",
        "marrowlight_set_note_emr_status", "marrowlight_emr_send_letter", "marrowlight_create_task",
        "marrowlight_get_download_url", "marrowlight_upload_file", "localPath",
        "marrowlight_emr_upload_document", "\"Accuro\"", "Not done:"})
    EXPECT_TRUE(contains(api::kWorkspaceBlock, phrase)) << phrase;
  EXPECT_TRUE(contains(api::kBackgroundText, "browser_navigate"));
  for (auto phrase : {"speak()", "CRITICAL", "gtk-launch"})
    EXPECT_TRUE(contains(api::kVoiceRules, phrase)) << phrase;
}

// When the workspace's tool list could not be loaded the model has no marrowlight_* tool, so the
// prompt names none; the rules keep their other points, in order.
TEST(SystemPrompt, WithoutWorkspaceToolsNamesNoneOfThem) {
  // Covers all four pairs of mode and permission.
  for (auto mode : {AgentMode::Computer, AgentMode::Browser})
    for (bool auto_mode : {false, true}) {
      const auto prompt = api::system_prompt(mode, auto_mode, false, kDesktop, kTools);
      // The lowercase prefix with its underscore does not match the product name "Marrowlight
      // Computer", which stays in the prompt.
      EXPECT_FALSE(contains(prompt, "marrowlight_")) << prompt;
      EXPECT_FALSE(contains(prompt, "allowDuplicate")) << prompt;
      // The counterpart with the workspace flag on: it shows that the flag makes the difference.
      EXPECT_TRUE(contains(api::system_prompt(mode, auto_mode, true, kDesktop, kTools),
                           "marrowlight_create_patients"));
    }
  auto count = [](std::string_view text) {
    std::size_t n = 0;
    for (auto at = text.find("\n- "); at != std::string_view::npos; at = text.find("\n- ", at + 1))
      ++n;
    return n;
  };
  // Same counts as the full working and ask rules, so leaving out the tool names must not drop a
  // bullet.
  EXPECT_EQ(count(api::kWorkingRulesWithoutWorkspace), 6u);
  EXPECT_EQ(count(api::kAskRulesWithoutWorkspace), 3u);
  // The duplicate-patient rule is about the workspace's patient tool: it goes with it.
  EXPECT_EQ(count(api::kAutoRulesWithoutWorkspace), 2u);
  // The closing newline in the expected text pins the end of the rule: nothing may follow "website
  // or app." on that line.
  EXPECT_TRUE(contains(api::kWorkingRulesWithoutWorkspace,
                       "- Prefer direct tools: when one of your tools can do the job, use it "
                       "instead of clicking through a website or app.\n"));
  EXPECT_TRUE(contains(api::kAskRulesWithoutWorkspace,
                       "- Ask once: when only the user can decide, call ask_user with concrete "
                       "options.\n"));
  EXPECT_TRUE(contains(api::kAutoRulesWithoutWorkspace,
                       "first try another route (a different page or app). If there is none"));
  for (auto phrase : {"view_image", "Not done:", "✓", "How to work:\n- "})
    EXPECT_TRUE(contains(api::kWorkingRulesWithoutWorkspace, phrase)) << phrase;
  for (auto phrase : {"ask_user", "\"sign_in\"", "\"blocker\""})
    EXPECT_TRUE(contains(api::kAskRulesWithoutWorkspace, phrase)) << phrase;
}

TEST(SystemPrompt, NamesOnlyTheBashToolsThisComputerHas) {
  // Cuts out the tool sentence with its final period, stopping before " Never add sleep". If the
  // opening words are missing, start is npos and substr throws std::out_of_range, which fails the
  // test; if only the end marker is missing, the rest of the prompt comes back and the comparison
  // fails.
  auto sentence = [](const platform::DesktopTools& tools) {
    const std::string prompt =
        api::system_prompt(AgentMode::Computer, false, false, kDesktop, tools);
    const auto start = prompt.find("Prefer bash for speed: ");
    const auto end = prompt.find(" Never add sleep", start);
    return prompt.substr(start, end - start);
  };
  EXPECT_EQ(
      sentence(kTools),
      "Prefer bash for speed: gtk-launch with an app's desktop entry id, xdg-open with a file "
      "or URL, xclip -selection clipboard (-o to read), locate.");
  // With no file_search the list ends in find, and xsel takes a different clipboard option from
  // xclip.
  EXPECT_EQ(
      sentence({.launcher = "gtk-launch", .opener = "xdg-open", .clipboard = "xsel"}),
      "Prefer bash for speed: gtk-launch with an app's desktop entry id, xdg-open with a file "
      "or URL, xsel --clipboard (-o to read), find.");
  // Tools left out of the struct vanish together with their separators, so no stray comma remains.
  EXPECT_EQ(sentence({.opener = "xdg-open", .file_search = "plocate"}),
            "Prefer bash for speed: xdg-open with a file or URL, plocate.");
  EXPECT_EQ(sentence({}), "Prefer bash for speed: find.");
  // The background text points to no tool.
  EXPECT_EQ(api::system_prompt(AgentMode::Browser, false, false, kDesktop, kTools),
            api::system_prompt(AgentMode::Browser, false, false, kDesktop,
                               {.text_editor = "org.gnome.TextEditor"}));
}

TEST(SystemPrompt, AssemblesThePartsPerModePermissionAndWorkspace) {
  // Serves both computer cases below, so the element text there must not depend on the permission
  // setting, while browser mode has one text for each.
  const std::string computer_el =
      api::element_prompt(AgentMode::Computer, false, "org.gnome.TextEditor");
  const std::string browser_ask_el =
      api::element_prompt(AgentMode::Browser, false, "org.gnome.TextEditor");
  const std::string browser_auto_el =
      api::element_prompt(AgentMode::Browser, true, "org.gnome.TextEditor");
  // Fills the placeholders as the prompt should, first occurrence only. The 9 and 12 are the
  // lengths of "{desktop}" and "{bash tools}". The first must be present, since replace throws on
  // npos; the second is optional because the background text has none.
  auto named = [](std::string_view text) {
    std::string out(text);
    out.replace(out.find("{desktop}"), 9, kDesktop);
    if (const auto at = out.find("{bash tools}"); at != std::string::npos)
      out.replace(at, 12, api::bash_tools_text(kTools));
    return out;
  };
  // Copied into std::string so that the parts can be joined with +.
  const std::string fg = named(api::kForegroundText), bg = named(api::kBackgroundText),
                    work(api::kWorkingRules), ask(api::kAskRules), aut(api::kAutoRules),
                    plain_work(api::kWorkingRulesWithoutWorkspace),
                    plain_ask(api::kAskRulesWithoutWorkspace),
                    plain_aut(api::kAutoRulesWithoutWorkspace), ws(api::kWorkspaceBlock),
                    hint(api::kRequestScreenHint), skip(api::kSkipStepHint);
  // One mode and permission pair with its expected parts: rules applies with the workspace flag
  // on, plain_rules with it off.
  struct Case {
    AgentMode mode;
    bool auto_mode;
    std::string base;  // up to the working rules
    std::string rules, plain_rules;
  };
  const Case cases[] = {
      {AgentMode::Computer, false, fg + "\n\n" + computer_el, ask, plain_ask},
      {AgentMode::Computer, true, fg + "\n\n" + computer_el, aut, plain_aut},
      {AgentMode::Browser, false, bg + "\n\n" + hint + "\n\n" + browser_ask_el, ask, plain_ask},
      {AgentMode::Browser, true, bg + "\n\n" + skip + "\n\n" + browser_auto_el, aut, plain_aut},
  };
  for (const auto& c : cases) {
    // Parts are set apart by a blank line, but the permission rules follow the working rules after
    // a single newline, so both read as one list: 6 bullets plus 4 ask rules make 10.
    EXPECT_EQ(api::system_prompt(c.mode, c.auto_mode, false, kDesktop, kTools),
              c.base + "\n\n" + plain_work + "\n" + c.plain_rules);
    EXPECT_EQ(api::system_prompt(c.mode, c.auto_mode, true, kDesktop, kTools),
              c.base + "\n\n" + work + "\n" + c.rules + "\n\n" + ws);
  }
  // The model is told which system it drives where it is told who it is.
  EXPECT_TRUE(api::system_prompt(AgentMode::Computer, true, false, kDesktop, kTools)
                  .starts_with("You are Marrowlight Computer, a Linux desktop (X11) computer "
                               "control agent on Debian GNU/Linux 12 (bookworm) with the GNOME "
                               "desktop. You see the screen, control the mouse and keyboard, and "
                               "run bash."));
  EXPECT_TRUE(api::system_prompt(AgentMode::Browser, false, false, kDesktop, kTools)
                  .starts_with("You are Marrowlight Computer working in the background on Debian "
                               "GNU/Linux 12 (bookworm) with the GNOME desktop. You work inside "
                               "your own Chrome window"));
  // The browser hints belong to browser mode only.
  const auto computer = api::system_prompt(AgentMode::Computer, false, true, kDesktop, kTools);
  // One fragment from each browser hint, looked up with the workspace block present as well.
  EXPECT_FALSE(contains(computer, "request_screen with a short reason"));
  EXPECT_FALSE(contains(computer, "skip that step, finish the rest"));
}

}  // namespace
