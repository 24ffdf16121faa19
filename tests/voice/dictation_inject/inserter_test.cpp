// Live typing and insertion at release against an in-memory desktop: a front window the test
// moves, input that records what reached the app (and can fail), and a clipboard with a change
// count.
#include "dictation_inject/inserter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "rt/runtime.h"

namespace {

using dictation_inject::Desktop;
using dictation_inject::InsertionStatus;
using dictation_inject::RealtimeInserter;
using dictation_inject::ReleaseAction;
using dictation_inject::Target;
using Kind = ReleaseAction::Kind;

constexpr std::int32_t kOwnPid = 10;

class FrontWindow final : public platform::Workspace {
 public:
  std::mutex mutex;
  std::optional<platform::FrontWindow> front;

  void move_to(std::int32_t pid, std::uint64_t window) {
    std::lock_guard lock(mutex);
    front = platform::FrontWindow{pid, window};
  }
  std::optional<platform::FrontWindow> front_window() override {
    std::lock_guard lock(mutex);
    return front;
  }
  std::int32_t own_pid() override { return kOwnPid; }
  std::vector<platform::RunningApp> running_apps() override { return {}; }
  std::optional<platform::RunningApp> app_for_pid(std::int32_t) override { return {}; }
  std::optional<platform::RunningApp> frontmost_app() override { return {}; }
  core::Result<void> launch(std::string_view) override { return core::fail("no"); }
  bool is_hidden(std::int32_t) override { return false; }
  void unhide(std::int32_t) override {}
  bool activate(std::int32_t, std::optional<std::uint64_t>) override { return false; }
};

// What reached the app: "lifted 42 \"abc\"" for live typing's path, "type ..." for the plain one,
// "press 42 ctrl+..." for chords. `fail_at` makes the n-th typing (from 1) fail, after its first
// `fail_after` bytes.
class Keys final : public platform::ProcessInput {
 public:
  std::mutex mutex;
  std::vector<std::string> log;
  std::string received;  // the text that reached the app
  int typings = 0;
  int fail_at = 0;
  std::size_t fail_after = 0;  // bytes of the failing typing that reach the app
  std::function<void()> on_press;

  std::optional<platform::KeyLayout> layout() override { return std::nullopt; }
  core::Result<void> press(std::int32_t pid, const platform::KeyStroke& stroke,
                           platform::Delivery) override {
    std::lock_guard lock(mutex);
    log.push_back("press " + std::to_string(pid) + (stroke.control ? " ctrl" : "") +
                  (stroke.alt ? " alt" : ""));
    if (on_press) on_press();
    return {};
  }
  core::Result<void> type(std::int32_t pid, std::string_view text, platform::Delivery) override {
    std::lock_guard lock(mutex);
    log.push_back("type " + std::to_string(pid) + " \"" + std::string(text) + "\"");
    received += text;
    return {};
  }
  core::Result<void> type_lifting_modifiers(std::int32_t pid, std::string_view text,
                                            std::size_t* reached) override {
    std::lock_guard lock(mutex);
    if (++typings == fail_at) {
      // The first `fail_after` bytes' keys went out before the failure.
      const auto posted = text.substr(0, std::min(fail_after, text.size()));
      if (!posted.empty())
        log.push_back("lifted " + std::to_string(pid) + " \"" + std::string(posted) + "\"");
      received += posted;
      if (reached != nullptr) *reached = posted.size();
      return core::fail("no keyboard event source");
    }
    log.push_back("lifted " + std::to_string(pid) + " \"" + std::string(text) + "\"");
    received += text;
    return {};
  }
  core::Result<void> click(std::int32_t, double, double, int, platform::Delivery) override {
    return {};
  }
  core::Result<void> move_pointer(double, double) override { return {}; }

  std::vector<std::string> events() {
    std::lock_guard lock(mutex);
    return log;
  }
};

class MemoryClipboard final : public platform::Clipboard {
 public:
  platform::SavedClipboard contents;
  std::int64_t changes = 1;
  std::uint64_t served = 0;

  bool mine = false;

  platform::SavedClipboard save() override { return contents; }
  bool owned() override { return mine; }
  core::Result<std::int64_t> write_transient_text(std::string_view text) override {
    mine = true;
    contents = {{"UTF8_STRING", "UTF8_STRING", 8, std::string(text)},
                {"x-kde-passwordManagerHint", "x-kde-passwordManagerHint", 8, "secret"}};
    return ++changes;
  }
  void write_items(const platform::SavedClipboard& saved) override {
    mine = !saved.empty();
    contents = saved;
    ++changes;
  }
  void someone_copies(std::string text) {
    mine = false;
    contents = {{"UTF8_STRING", "UTF8_STRING", 8, std::move(text)}};
    ++changes;
  }
  std::int64_t change_count() override { return changes; }
  // The app the last paste was meant for: only its reads count as the paste.
  std::int32_t paste_target = 0;
  std::uint64_t begin_paste(std::int32_t target_pid) override {
    paste_target = target_pid;
    return served;
  }
  std::uint64_t wait_for_text_request(std::uint64_t, std::chrono::milliseconds) override {
    return served;
  }
  bool concealed() const {
    for (const auto& item : contents)
      if (item.target == "x-kde-passwordManagerHint") return true;
    return false;
  }
  std::string text() const {
    for (const auto& item : contents)
      if (item.target == "UTF8_STRING") return item.bytes;
    return "";
  }
};

class Insertion : public ::testing::Test {
 protected:
  rt::Runtime runtime{{1, 4}};
  std::shared_ptr<FrontWindow> workspace = std::make_shared<FrontWindow>();
  std::shared_ptr<Keys> keys = std::make_shared<Keys>();
  std::shared_ptr<MemoryClipboard> board = std::make_shared<MemoryClipboard>();

  Desktop desktop() {
    Desktop d;
    d.workspace = workspace;
    d.input = keys;
    d.clipboard = board;
    d.runtime = &runtime;
    return d;
  }
  std::shared_ptr<RealtimeInserter> inserter_for(std::optional<Target> target) {
    return RealtimeInserter::create(desktop(), target);
  }
  void commit(const std::shared_ptr<RealtimeInserter>& inserter, std::string text) {
    rt::block_on(runtime, inserter->commit(std::move(text)));
  }
  ReleaseAction release(const std::shared_ptr<RealtimeInserter>& inserter, std::string text) {
    return rt::block_on(runtime, inserter->release_action(std::move(text)));
  }
};

// One step of a dictation: a committed update, typed with the target (pid 42, window 7) or
// another window in front, or failing to post its keys.
struct Step {
  std::string committed;
  enum { kept, other_app, other_window, keys_fail, keys_fail_part_way } focus = kept;
};

struct PlanCase {
  const char* name;
  std::vector<Step> steps;
  std::vector<std::string> typed;  // what reached the app, piece by piece
  InsertionStatus status;
  std::string final_text;
  ReleaseAction action;
};

TEST_F(Insertion, LiveTypingAndTheReleaseAction) {
  const std::vector<PlanCase> cases = {
      {"grows",
       {{"Hello"}, {"Hello world"}, {"Hello world"}},
       {"lifted 42 \"Hello\"", "lifted 42 \" world\""},
       InsertionStatus::Active,
       "Hello world",
       {Kind::AlreadyTyped, ""}},
      {"rest at release",
       {{"Hello world"}},
       {"lifted 42 \"Hello world\""},
       InsertionStatus::Active,
       "Hello world, friends",
       {Kind::TypeRemainder, ", friends"}},
      {"revised, final still as typed",
       {{"Hello world"}, {"Hello word"}},
       {"lifted 42 \"Hello world\""},
       InsertionStatus::Diverged,
       "Hello world",
       {Kind::AlreadyTyped, ""}},
      {"revised, final differs",
       {{"Hello world"}, {"Hello word"}, {"Hello word. More"}},
       {"lifted 42 \"Hello world\""},
       InsertionStatus::Diverged,
       "Hello word.",
       {Kind::CopyOnly, ""}},
      {"revised, final extends what was typed",
       {{"Hello world"}, {"Hello"}},
       {"lifted 42 \"Hello world\""},
       InsertionStatus::Diverged,
       "Hello world again",
       {Kind::CopyOnly, ""}},
      {"another app in front",
       {{"Hello"}, {"Hello world", Step::other_app}},
       {"lifted 42 \"Hello\""},
       InsertionStatus::FocusChanged,
       "Hello",
       {Kind::CopyOnly, ""}},
      {"another window of the same app in front",
       {{"Hello", Step::other_window}},
       {},
       InsertionStatus::FocusChanged,
       "Hello",
       {Kind::CopyOnly, ""}},
      {"keys cannot be posted",
       {{"Hello"}, {"Hello world", Step::keys_fail}, {"Hello world again"}},
       {"lifted 42 \"Hello\""},
       InsertionStatus::Failed,
       "Hello world",
       {Kind::TypeRemainder, " world"}},
      {"keys fail part-way: what reached the app counts",
       {{"Hello"}, {"Hello world", Step::keys_fail_part_way}, {"Hello world again"}},
       {"lifted 42 \"Hello\"", "lifted 42 \" wo\""},
       InsertionStatus::Failed,
       "Hello world",
       {Kind::TypeRemainder, "rld"}},
      {"keys cannot be posted at all",
       {{"Hello", Step::keys_fail}},
       {},
       InsertionStatus::Failed,
       "Hello",
       {Kind::InsertAll, ""}},
      {"nothing committed", {}, {}, InsertionStatus::Active, "Hello", {Kind::InsertAll, ""}},
      {"empty final text",
       {{"Hello"}},
       {"lifted 42 \"Hello\""},
       InsertionStatus::Active,
       "",
       {Kind::InsertAll, ""}},
      {"final shorter than typed",
       {{"Hello world"}},
       {"lifted 42 \"Hello world\""},
       InsertionStatus::Active,
       "Hello",
       {Kind::CopyOnly, ""}},
      {"final not beginning with typed",
       {{"Hello"}},
       {"lifted 42 \"Hello\""},
       InsertionStatus::Active,
       "Yellow submarine",
       {Kind::CopyOnly, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    keys = std::make_shared<Keys>();
    workspace->move_to(42, 7);
    auto inserter = inserter_for(Target{42, 7});
    for (const auto& step : c.steps) {
      workspace->move_to(step.focus == Step::other_app ? 43 : 42,
                         step.focus == Step::other_window ? 8 : 7);
      if (step.focus == Step::keys_fail || step.focus == Step::keys_fail_part_way) {
        keys->fail_at = keys->typings + 1;
        keys->fail_after = step.focus == Step::keys_fail_part_way ? 3 : 0;
      }
      commit(inserter, step.committed);
    }
    EXPECT_EQ(keys->events(), c.typed);
    EXPECT_EQ(inserter->status(), c.status);
    EXPECT_EQ(release(inserter, c.final_text), c.action);
  }
}

TEST_F(Insertion, WithoutATargetTheFirstUpdateStopsLiveTyping) {
  workspace->move_to(42, 7);
  auto inserter = inserter_for(std::nullopt);
  commit(inserter, "Hello");
  EXPECT_EQ(keys->events(), std::vector<std::string>{});
  EXPECT_EQ(inserter->status(), InsertionStatus::FocusChanged);
}

// The session's callback queues updates without waiting; they are typed one after the other in
// the order they came, and the release action answers only after the last of them was typed.
TEST_F(Insertion, QueuedUpdatesAreTypedInOrderBeforeTheReleaseAction) {
  workspace->move_to(42, 7);
  auto inserter = inserter_for(Target{42, 7});
  std::string committed;
  for (int i = 0; i < 200; ++i) {
    committed += "w" + std::to_string(i) + " ";
    inserter->on_committed(committed);
  }
  EXPECT_EQ(release(inserter, committed), (ReleaseAction{Kind::AlreadyTyped, ""}));
  EXPECT_EQ(keys->received, committed);
}

// A speech task that outlives its stop hands in one more update after the release action: it
// must not type the words a second time.
TEST_F(Insertion, TheReleaseActionClosesLiveTyping) {
  workspace->move_to(42, 7);
  auto inserter = inserter_for(Target{42, 7});
  commit(inserter, "Hello");
  EXPECT_EQ(release(inserter, "Hello world"), (ReleaseAction{Kind::TypeRemainder, " world"}));
  commit(inserter, "Hello world");
  inserter->on_committed("Hello world");
  EXPECT_EQ(release(inserter, "Hello world"), (ReleaseAction{Kind::TypeRemainder, " world"}));
  EXPECT_EQ(keys->received, "Hello");
}

TEST_F(Insertion, FrontmostIsNoneForOurOwnWindowAndNoWindow) {
  EXPECT_EQ(dictation_inject::frontmost_pid(*workspace), std::nullopt);
  workspace->move_to(kOwnPid, 3);
  EXPECT_EQ(dictation_inject::frontmost_target(*workspace), std::nullopt);
  workspace->move_to(42, 9);
  EXPECT_EQ(dictation_inject::frontmost_target(*workspace), (Target{42, 9}));
  EXPECT_EQ(dictation_inject::frontmost_pid(*workspace), 42);
}

// Up to 20 characters (Unicode scalars, not bytes) are typed; longer texts are pasted with
// ctrl+v into the app in front and the user's copy is put back after the app read the text.
TEST_F(Insertion, ShortTextsAreTypedLongOnesPasted) {
  std::string twenty_accented, emoji_text = "Temp 38°C 😀 \"a\\b\" ok!";  // 21 characters
  for (int i = 0; i < 20; ++i)
    twenty_accented += "é";
  struct Case {
    std::string text;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      {"12345678901234567890", {"lifted 42 \"12345678901234567890\""}},
      {twenty_accented, {"lifted 42 \"" + twenty_accented + "\""}},
      {"123456789012345678901", {"press 42 ctrl"}},
      {emoji_text, {"press 42 ctrl"}},
  };
  workspace->move_to(42, 7);
  const platform::SavedClipboard user_copy = {{"UTF8_STRING", "UTF8_STRING", 8, "user copy"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    keys = std::make_shared<Keys>();
    board->contents = user_copy;
    std::string pasted;
    keys->on_press = [&] {
      pasted = board->text();
      ++board->served;
    };
    auto done = dictation_inject::inject_text_at_focus(desktop(), c.text);
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_EQ(keys->events(), c.events);
    if (c.events.front().starts_with("press")) {
      EXPECT_EQ(pasted, c.text);
      EXPECT_EQ(board->paste_target, 42);
    }
    EXPECT_EQ(board->contents, user_copy);
  }
}

TEST_F(Insertion, InsertionFailuresAreInputErrors) {
  workspace->move_to(42, 7);
  keys->fail_at = 1;
  EXPECT_EQ(dictation_inject::inject_text_at_focus(desktop(), "short"),
            std::unexpected(std::string("Input error: no keyboard event source")));
  // Nobody asks for the pasted text: the paste's own error, and the user's copy comes back.
  board->contents = {{"UTF8_STRING", "UTF8_STRING", 8, "user copy"}};
  auto long_text = std::string(30, 'x');
  auto done = dictation_inject::inject_text_at_focus(desktop(), long_text);
  ASSERT_FALSE(done.has_value());
  EXPECT_TRUE(done.error().starts_with("Input error: no app asked for the pasted text"))
      << done.error();
  EXPECT_EQ(board->text(), "user copy");
}

// On a shared workstation the copy carries the concealed hint. The later clearing empties the
// clipboard while we own it with the text, also after a paste put our copy back, and leaves it
// alone once someone else copied, even the same text.
TEST_F(Insertion, CopiesAndTheirClearing) {
  workspace->move_to(42, 7);
  keys->on_press = [&] { ++board->served; };
  const std::string text = "Patient seen today, plan: recheck in three days";
  for (bool shared : {false, true}) {
    SCOPED_TRACE(shared);
    ASSERT_TRUE(dictation_inject::copy_text(*board, text, shared));
    EXPECT_EQ(board->text(), text);
    EXPECT_EQ(board->concealed(), shared);
    ASSERT_TRUE(dictation_inject::inject_text_at_focus(desktop(), ", plan: recheck in three days")
                    .has_value());
    EXPECT_EQ(board->text(), text);
    EXPECT_FALSE(dictation_inject::clear_if_holds(*board, "another text"));
    EXPECT_TRUE(dictation_inject::clear_if_holds(*board, text));
    EXPECT_EQ(board->contents, platform::SavedClipboard{});

    ASSERT_TRUE(dictation_inject::copy_text(*board, text, shared));
    board->someone_copies(text);
    EXPECT_FALSE(dictation_inject::clear_if_holds(*board, text));
    EXPECT_EQ(board->text(), text);
  }
}

}  // namespace
