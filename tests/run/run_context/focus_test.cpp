/*
 * Checks the context block that tells the model which app and window the user was looking at and
 * which items they referenced. Either half can be absent, and with neither there is no block.
 * Titles and labels are put on one line and shortened before they are quoted.
 */
#include "run_context/focus.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using run_context::ContextRef;

TEST(FocusBlock, SaysWhatTheUserWasLookingAtAndReferenced) {
  const std::vector<ContextRef> none;
  const std::vector<ContextRef> refs = {
      {"patient", "p-17", "  Ana\n Ruiz  "},
      {"task", "t-3", "Call back"},
  };
  struct Case {
    std::optional<std::string_view> app;
    std::optional<std::string_view> title;
    const std::vector<ContextRef>* refs;
    std::optional<std::string> block;
  };
  // The title is tested for emptiness before its whitespace is cleaned: "" leaves out the quotes,
  // while three spaces pass the test and end up as an empty pair. An empty app name drops the
  // title with it, so "Inbox" doesn't appear.
  const Case cases[] = {
      {std::nullopt, std::nullopt, &none, std::nullopt},
      {"", "Inbox", &none, std::nullopt},  // an empty app name says nothing
      {"Preview", "", &none, "<context>\nThe user was looking at Preview.\n</context>"},
      {"Preview", std::nullopt, &none, "<context>\nThe user was looking at Preview.\n</context>"},
      {"Preview", "  scan\t 12.pdf ", &none,
       "<context>\nThe user was looking at Preview: \"scan 12.pdf\".\n</context>"},
      {"Preview", "   ", &none, "<context>\nThe user was looking at Preview: \"\".\n</context>"},
      {std::nullopt, std::nullopt, &refs,
       "<context>\nThey referenced:\n- patient \"Ana Ruiz\" (id: p-17)\n- task \"Call back\" (id: "
       "t-3)\n</context>"},
      {"Google Chrome", "Schedule", &refs,
       "<context>\nThe user was looking at Google Chrome: \"Schedule\".\nThey referenced:\n- "
       "patient \"Ana Ruiz\" (id: p-17)\n- task \"Call back\" (id: t-3)\n</context>"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(run_context::focus_block(c.app, c.title, *c.refs), c.block)
        << c.app.value_or("-") << " / " << c.title.value_or("-");
}

TEST(FocusBlock, LongTitlesAndLabelsAreCutAt120Characters) {
  const std::string label(150, 'x');
  const std::vector<ContextRef> refs = {{"thread", "th-1", label}};
  // Only the label is shortened. The id follows outside the quotes.
  EXPECT_EQ(run_context::focus_block(std::nullopt, std::nullopt, refs),
            "<context>\nThey referenced:\n- thread \"" + std::string(120, 'x') +
                "…\" (id: th-1)\n</context>");

  std::string title;
  // "é" takes two bytes in UTF-8, so the 121 characters are 242 bytes. A limit counted in bytes
  // would keep 60 of them instead of 120.
  for (int i = 0; i < 121; ++i)
    title += "é";
  std::string kept;
  for (int i = 0; i < 120; ++i)
    kept += "é";
  EXPECT_EQ(run_context::focus_block("Notes", title, {}),
            "<context>\nThe user was looking at Notes: \"" + kept + "…\".\n</context>");
}

}  // namespace
