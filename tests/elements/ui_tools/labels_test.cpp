/*
 * Tables of labels fix how words are matched and which labels count as plain.
 */
#include "ui_tools/labels.h"

#include <gtest/gtest.h>

namespace {

// A match may start after a slash, an underscore or "№", but not after a hyphen: "re-send" does
// not mention "send". Case is ignored beyond ASCII too, as "überw" in "ÜBERWEISUNG" shows.
TEST(Mentions, PrefixOfAnyWord) {
  struct Case {
    std::string_view text;
    std::initializer_list<std::string_view> words;
    bool expected;
  } cases[] = {
      {"Sending now", {"send"}, true},
      {"resend", {"send"}, false},
      {"Signature", {"sign"}, true},
      {"Sign in", {"sign"}, true},
      {"E-Mail patient", {"e-mail"}, true},
      {"e-mail", {"email"}, false},
      {"re-send", {"send"}, false},
      {"Booking", {"book"}, true},
      {"", {"send"}, false},
      {"pay/bill", {"bill"}, true},
      {"ÜBERWEISUNG", {"überw"}, true},
      {"x_delete", {"delete"}, true},
      {"№delete", {"delete"}, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ui_tools::mentions(c.text, c.words), c.expected) << c.text;
}

// "Resend code" stays plain because "send" does not begin a word there.
TEST(PlainWriteLabel, AnyListedWordMakesALabelConsequential) {
  struct Case {
    std::string_view label;
    bool plain;
  } cases[] = {
      {"Save", true},         {"Next", true},    {"Send to patient", false}, {"Pay invoice", false},
      {"Delete note", false}, {"Submit", false}, {"Resend code", true},      {"", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ui_tools::plain_write_label(c.label), c.plain) << c.label;
}

}  // namespace
