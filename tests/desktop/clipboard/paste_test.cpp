// The paste's steps against an in-memory clipboard with a change count: what is restored when,
// and what the caller is told.
#include "clipboard/paste.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using platform::ClipboardData;
using platform::SavedClipboard;

// Stands in for the system clipboard on one thread. Each call that a paste makes, apart from
// change_count, is logged in steps, and the waits return at once, so a test checks the order and
// the requested durations without spending the time.
class MemoryClipboard final : public platform::Clipboard {
 public:
  SavedClipboard contents;
  // Goes up by one with each write, restore or foreign copy. From 7, the paste's own write makes
  // it 8.
  std::int64_t changes = 7;
  // A running total of text reads. It starts above zero, so a read shows only as a rise over the
  // value begin_paste returned.
  std::uint64_t served = 3;
  bool refuse_write = false;
  std::vector<std::string> steps;

  SavedClipboard save() override {
    steps.push_back("save");
    return contents;
  }
  core::Result<std::int64_t> write_transient_text(std::string_view text) override {
    steps.push_back("write");
    // A refused write is still logged, but leaves the contents and the change count as they were.
    if (refuse_write) return core::fail("another program holds the clipboard");
    contents = {{"UTF8_STRING", "UTF8_STRING", 8, std::string(text)}};
    return ++changes;
  }
  void write_items(const SavedClipboard& saved) override {
    steps.push_back("restore");
    contents = saved;
    ++changes;
  }
  std::int64_t change_count() override { return changes; }
  // Records the request without carrying it out, so after an unread paste the contents are still
  // the pasted text.
  void restore_later(SavedClipboard saved, std::int64_t expected,
                     std::chrono::milliseconds limit) override {
    steps.push_back("restore later " + std::to_string(limit.count()));
    later = {std::move(saved), expected};
  }
  // What restore_later was given: the copy and the change count it waits on.
  std::optional<std::pair<SavedClipboard, std::int64_t>> later;
  std::uint64_t begin_paste(std::int32_t) override {
    steps.push_back("begin");
    return served;
  }
  std::uint64_t wait_for_text_request(std::uint64_t after,
                                      std::chrono::milliseconds limit) override {
    steps.push_back("wait " + std::to_string(limit.count()));
    // Reads that already happened answer the wait without using up an entry. Otherwise one entry
    // is taken: with served at 4 and after at 4, an entry of 2 makes it 6. With no entries left
    // the total comes back unchanged, which means the wait ran out.
    if (served <= after && !later_reads.empty()) {
      served += later_reads.front();
      later_reads.erase(later_reads.begin());
    }
    return served;
  }
  // Reads that arrive during each later wait, one entry per wait.
  std::vector<int> later_reads;
  // Another program reads the text, as a paste does.
  void app_reads() {
    // The paste offers one format while kUserCopy has two, so this fails if the app would read the
    // user's copy instead.
    EXPECT_EQ(contents.size(), 1u);
    ++served;
  }
  // Another program takes the clipboard with a copy of its own.
  void someone_copies(std::string text) {
    // During a paste this moves the change count from 8 to 9, so it no longer matches what the
    // write returned.
    contents = {{"UTF8_STRING", "UTF8_STRING", 8, std::move(text)}};
    ++changes;
  }
};

// Two formats, so a restore that brought back the plain text alone would fail the comparisons.
const SavedClipboard kUserCopy = {
    {"text/html", "text/html", 8, "<b>Jane</b>"},
    {"UTF8_STRING", "UTF8_STRING", 8, "Jane"},
};

// The limit lies between 20 and 21 characters. Twenty "é" are 40 bytes and twenty "患" are 60, so a
// byte count would wrongly paste both.
TEST(ShouldPaste, CountsCharactersNotBytes) {
  struct Case {
    std::string text;
    bool pasted;
  };
  std::string twenty_accented, twenty_cjk;
  for (int i = 0; i < 20; ++i) {
    twenty_accented += "é";
    twenty_cjk += "患";
  }
  const std::vector<Case> cases = {
      {std::string(20, 'a'), false},
      {std::string(21, 'a'), true},
      {"", false},
      {twenty_accented, false},
      {twenty_accented + "e", true},
      {twenty_cjk, false},
      {twenty_cjk + "者", true},
      {"😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀", false},
      {"😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(clipboard::should_paste(c.text), c.pasted) << c.text;
}

TEST(PasteText, PutsTheUsersCopyBackOnceTheAppReadTheText) {
  MemoryClipboard memory;
  memory.contents = kUserCopy;
  std::vector<std::string> offered_to_chord;
  auto result = clipboard::paste_text(memory, "Temperature 38.2 °C, pulse 92", [&] {
    memory.steps.push_back("chord");
    // Taken inside the chord, because the user's copy is back by the time paste_text returns.
    offered_to_chord.push_back(memory.contents.at(0).bytes);
    memory.app_reads();
    return std::expected<void, computer::ComputerError>{};
  });
  EXPECT_TRUE(result);
  EXPECT_EQ(offered_to_chord, std::vector<std::string>{"Temperature 38.2 °C, pulse 92"});
  // begin comes before the chord, so a read made while the chord is posted counts. The first wait
  // sees the total at 4 instead of 3; the 150 ms wait then brings no further read, and the copy
  // goes back.
  EXPECT_EQ(memory.steps, (std::vector<std::string>{"save", "write", "begin", "chord", "wait 100",
                                                    "wait 150", "restore"}));
  EXPECT_EQ(memory.contents, kUserCopy);
}

// An app that reads every new copy reads ours once for that and once more for the paste.
TEST(PasteText, FurtherReadsAreWaitedOutWithinTheLimit) {
  struct Case {
    std::vector<int> later_reads;
    int waits_of_150;
  };
  // Each wait that sees a new read is followed by another, and a quiet one ends the series. {2, 1}
  // gives two waits with reads and a quiet third. For endless reads, 66 waits make 9.9 s and the
  // 67th passes 10 s at 10.05 s. The fake does not sleep, so the time has to be added up from the
  // waits asked for.
  const std::vector<Case> cases = {
      {{1}, 2},
      {{2, 1}, 3},
      // Reads that never stop: the copy goes back once the limit (10 s) has passed again.
      {std::vector<int>(100, 1), 67},
  };
  for (const Case& c : cases) {
    MemoryClipboard memory;
    memory.contents = kUserCopy;
    memory.later_reads = c.later_reads;
    auto result = clipboard::paste_text(memory, std::string(30, 'x'), [&] {
      memory.app_reads();
      return std::expected<void, computer::ComputerError>{};
    });
    EXPECT_TRUE(result);
    // Counts the 150 ms waits alone; the wait for the first read is logged as "wait 100".
    EXPECT_EQ(std::count(memory.steps.begin(), memory.steps.end(), "wait 150"), c.waits_of_150)
        << c.later_reads.size();
    EXPECT_EQ(memory.steps.back(), "restore");
    EXPECT_EQ(memory.contents, kUserCopy);
  }
}

TEST(PasteText, WhatTheCallerIsToldAndWhatTheClipboardHoldsAfterwards) {
  struct Case {
    const char* name;
    SavedClipboard before;
    // What happens while the chord is posted: "read", "nothing", "copy", "read+copy", "fail".
    std::string during;
    std::string result;  // empty: success
    SavedClipboard after;
  };
  const SavedClipboard newer = {{"UTF8_STRING", "UTF8_STRING", 8, "copied meanwhile"}};
  // These cases use the default limits, which is why the message names 10 s and 60 s. In the
  // unread case the contents afterwards are the pasted text, since the fake only records
  // restore_later.
  const std::vector<Case> cases = {
      {"an empty clipboard stays empty", {}, "read", "", {}},
      {"a copy made during the paste stays", kUserCopy, "read+copy", "", newer},
      {"a failed chord is returned after the restore", kUserCopy, "fail",
       "Input error: no keyboard event source", kUserCopy},
      // A slow app may still paste: it gets our text, and the user's copy waits for that.
      {"a paste nobody read is reported and the text stays offered",
       kUserCopy,
       "nothing",
       "Input error: no app asked for the pasted text within 10 s, so it is not known whether it "
       "was typed; look at the field before typing it again. The text stays on the clipboard "
       "for a slow app to paste; the user's own copy comes back after it does, or after 60 s",
       {{"UTF8_STRING", "UTF8_STRING", 8, std::string(30, 'x')}}},
  };
  for (const Case& c : cases) {
    MemoryClipboard memory;
    memory.contents = c.before;
    auto result = clipboard::paste_text(memory, std::string(30, 'x'), [&] {
      if (c.during == "fail")
        return std::expected<void, computer::ComputerError>(
            std::unexpected(computer::ComputerError::input("no keyboard event source")));
      // "read+copy" matches both tests, so the app reads our text first and the other program
      // copies after that. In the reverse order the app would read the newer copy.
      if (c.during.starts_with("read")) memory.app_reads();
      if (c.during.ends_with("copy")) memory.someone_copies("copied meanwhile");
      return std::expected<void, computer::ComputerError>{};
    });
    EXPECT_EQ(result ? std::string() : result.error().display(), c.result) << c.name;
    EXPECT_EQ(memory.contents, c.after) << c.name;
  }
}

// Nobody reads: the step waits the request limit in slices, then hands the user's copy to the
// clipboard to put back later; a stopped run stops waiting after the slice in progress.
TEST(PasteText, AnUnreadPasteLeavesTheRestoreToTheClipboard) {
  // The stop callback gives the same answer throughout. Even when it says stop from the start, one
  // slice is waited, and the error names the 100 ms really waited rather than the 450 ms limit.
  for (bool stopped : {false, true}) {
    MemoryClipboard memory;
    memory.contents = kUserCopy;
    auto result = clipboard::paste_text(
        memory, std::string(30, 'x'), [] { return std::expected<void, computer::ComputerError>{}; },
        std::chrono::milliseconds(450), std::chrono::milliseconds(9000),
        [stopped] { return stopped; });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(),
              "Input error: " +
                  clipboard::unread_paste_text(std::chrono::milliseconds(stopped ? 100 : 450),
                                               std::chrono::milliseconds(9000)));
    // 450 ms is split into four slices of 100 ms and a last one of 50 ms, so the limit is not
    // overrun.
    const std::vector<std::string> waits =
        stopped
            ? std::vector<std::string>{"wait 100"}
            : std::vector<std::string>{"wait 100", "wait 100", "wait 100", "wait 100", "wait 50"};
    std::vector<std::string> expected = {"save", "write", "begin"};
    expected.insert(expected.end(), waits.begin(), waits.end());
    expected.push_back("restore later 9000");
    EXPECT_EQ(memory.steps, expected) << stopped;
    ASSERT_TRUE(memory.later.has_value());
    EXPECT_EQ(memory.later->first, kUserCopy);
    // The count after the paste's own write, 7 + 1. A later restore can compare it with the
    // current count to tell whether someone has copied since.
    EXPECT_EQ(memory.later->second, 8);
  }
}

TEST(PasteText, NoChordIsPostedWhenTheTextCannotBeOffered) {
  MemoryClipboard memory;
  memory.contents = kUserCopy;
  memory.refuse_write = true;
  bool posted = false;
  auto result = clipboard::paste_text(memory, std::string(30, 'x'), [&] {
    posted = true;
    return std::expected<void, computer::ComputerError>{};
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "Input error: another program holds the clipboard");
  EXPECT_FALSE(posted);
  // No restore follows the refused write, as the user's copy was not replaced.
  EXPECT_EQ(memory.steps, (std::vector<std::string>{"save", "write"}));
  EXPECT_EQ(memory.contents, kUserCopy);
}

TEST(PasteText, TheUnavailableClipboardRefusesToPaste) {
  auto none = platform::make_unavailable_clipboard();
  bool posted = false;
  auto result = clipboard::paste_text(*none, std::string(30, 'x'), [&] {
    posted = true;
    return std::expected<void, computer::ComputerError>{};
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(),
            "Input error: the clipboard is not available on this computer yet");
  EXPECT_FALSE(posted);
}

}  // namespace
