/*
 * Pins the JSON text of a request for the user's input and the spelling of the kinds used in it.
 * Comparing text rather than parsed values makes member order part of the check.
 */
#include "pause/needs_user.h"

#include <gtest/gtest.h>

namespace {

TEST(NeedsUserJson, MembersInDeclaredOrderWithNullSite) {
  pauses::NeedsUser request{
      "c-1", pauses::PauseKind::SignIn, "Please sign in", {"Done", "Skip"}, std::nullopt, true};
  EXPECT_EQ(core::to_json_text(pauses::to_json(request)),
            R"({"conversationId":"c-1","kind":"sign_in","prompt":"Please sign in",)"
            R"("options":["Done","Skip"],"site":null,"canShowBrowser":true})");
  request.site = "portal.example.com";
  // An empty list is written as [] and, above, a missing site as null, so neither member is left
  // out.
  request.options.clear();
  request.kind = pauses::PauseKind::Blocker;
  EXPECT_EQ(core::to_json_text(pauses::to_json(request)),
            R"({"conversationId":"c-1","kind":"blocker","prompt":"Please sign in",)"
            R"("options":[],"site":"portal.example.com","canShowBrowser":true})");
}

TEST(PauseKinds, WireAndDisplayNames) {
  EXPECT_EQ(pauses::wire_name(pauses::PauseKind::Question), "question");
  EXPECT_EQ(pauses::display_name(pauses::PauseKind::SignIn), "SignIn");
  EXPECT_EQ(pauses::wire_name(pauses::BlockerKind::HumanCheck), "human_check");
  EXPECT_EQ(pauses::display_name(pauses::BlockerKind::TwoFactor), "TwoFactor");
  EXPECT_EQ(pauses::blocker_kind_from_wire("two_factor"), pauses::BlockerKind::TwoFactor);
  // Wire names are matched exactly: the capitalised form gives no kind, where "blocker" is the
  // written one.
  EXPECT_EQ(pauses::pause_kind_from_wire("Blocker"), std::nullopt);
}

}  // namespace
