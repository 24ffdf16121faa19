/*
 * Checks the names of the events the program sends and the exact JSON text of their records, which
 * are built by small functions.
 */
#include "app/events.h"

#include <gtest/gtest.h>

#include <set>

#include "support/recording_event_sink.h"

namespace {

TEST(EventContract, EveryNameIsDistinct) {
  // A set drops duplicates, so equal sizes mean that no name occurs twice.
  std::set<std::string_view> names(app::kEventNames.begin(), app::kEventNames.end());
  EXPECT_EQ(names.size(), app::kEventNames.size());
  EXPECT_TRUE(names.contains("updater:status"));
}

TEST(EventContract, RecordsKeepKeyOrderAndSendNullOnlyWhereAllowed) {
  // The records are compared as text because key order is part of the contract. An absent message
  // or screenshot is written as null and keeps its key, while the stopped recording has no
  // screenshot or mode key at all.
  const std::pair<core::OrderedJson, const char*> cases[] = {
      {app::phase_event(app::Phase::copied, std::nullopt), R"({"phase":"copied","message":null})"},
      {app::phase_event(app::Phase::error, "no mic"), R"({"phase":"error","message":"no mic"})"},
      {app::transcription_event("hi", true), R"({"text":"hi","is_final":true})"},
      {app::text_event("done"), R"({"text":"done"})"},
      {app::voice_response_event("go", std::nullopt, "browser"),
       R"({"text":"go","screenshot":null,"mode":"browser"})"},
      {app::ptt_recording_started("AAA", "computer", 3),
       R"({"recording":true,"screenshot":"AAA","mode":"computer","sessionId":3})"},
      {app::ptt_recording_stopped(3), R"({"recording":false,"sessionId":3})"},
      {app::ptt_result_event("t", std::nullopt, "browser", 4),
       R"({"text":"t","screenshot":null,"mode":"browser","sessionId":4})"},
      {app::hotkey_help_event(std::nullopt), R"({"screenshot":null})"},
  };
  for (const auto& [record, text] : cases) {
    EXPECT_EQ(core::to_json_text(record), text);
  }
}

}  // namespace
