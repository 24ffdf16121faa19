/*
 * Checks which running apps a task's text mentions, and the two texts built from such a list: a
 * notice for the user and a hint for the model. Matching ignores case but wants whole words, and
 * it passes over names that are too short or double as everyday words.
 */
#include "run_context/apps.h"

#include <gtest/gtest.h>

namespace {

using Names = std::vector<std::string>;

TEST(MentionedApps, WholeWordMentionsOfRunningApps) {
  struct Case {
    const char* instructions;
    Names running;
    Names mentioned;
  };
  // The result uses the spelling from `running`, sorted and without repeats: "Microsoft Word" is
  // listed twice there but returned once, after "Excel". A letter or number touching the name on
  // either side spoils a match, while brackets and commas don't.
  const Case cases[] = {
      {"Open XCODE and build", {"Xcode"}, {"Xcode"}},
      {"Compare the xcodes", {"Xcode"}, {}},
      {"the xcodes, then (xcode)", {"Xcode"}, {"Xcode"}},  // later occurrence qualifies
      {"xcode2 build", {"Xcode"}, {}},                     // a digit joins the word
      {"xcode² build", {"Xcode"}, {}},                     // and any number
      {"éxcode", {"Xcode"}, {}},                           // so does any Unicode letter
      {"Take notes in Notes", {"Notes", "Mail"}, {}},      // everyday words never count
      {"Check system settings", {"System Settings"}, {}},
      {"Ask Marrowlight Computer", {"Marrowlight Computer"}, {}},
      {"use qt", {"Qt"}, {}},  // too short
      {"Fill it in Microsoft Word, then Excel",
       {"Microsoft Word", "Excel", "Microsoft Word", "Zoom"},
       {"Excel", "Microsoft Word"}},
      {"epic and Epic", {"epic", "Epic"}, {"Epic", "epic"}},  // byte order: capitals first
  };
  for (const auto& c : cases)
    EXPECT_EQ(run_context::mentioned_apps(c.instructions, c.running), c.mentioned)
        << c.instructions;
}

TEST(BackgroundApps, NoticeForTheUserAndHintForTheModel) {
  const Names none;
  // With no apps both texts are absent, whichever way the flag is set.
  EXPECT_EQ(run_context::background_app_notice(none), std::nullopt);
  EXPECT_EQ(run_context::background_app_hint(none, false), std::nullopt);
  EXPECT_EQ(run_context::background_app_hint(none, true), std::nullopt);

  const Names apps = {"Excel", "Microsoft Word"};
  // The user's sentence joins the names with "and", the model's with a comma.
  EXPECT_EQ(run_context::background_app_notice(apps),
            "This task mentions Excel and Microsoft Word, a desktop app. Background mode reads "
            "many desktop apps without your screen; if one needs your mouse and keyboard, switch "
            "to Take over.");
  EXPECT_EQ(run_context::background_app_hint(apps, false),
            "The task mentions the app(s) Excel, Microsoft Word. Work in them with "
            "ui_snapshot / ui_act using app. If one can't be read or clicked, call "
            "request_screen.");
  // With the flag true the hint drops request_screen and tells the model to skip the step and list
  // it as not done.
  EXPECT_EQ(run_context::background_app_hint(Names{"Excel"}, true),
            "The task mentions the app(s) Excel. Work in them with ui_snapshot / ui_act using "
            "app. If one can't be read or clicked, skip that step and list it under \"Not "
            "done:\".");
}

}  // namespace
