// The watcher and the inbox commands in a temporary home folder, with task files dropped by
// another process.
#include "inbox/watcher.h"
#include "storage/unsaved.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <thread>

#include "bridge/command_registry.h"
#include "core/log.h"
#include "data_dirs/account.h"
#include "inbox/commands.h"
#include "inbox/opt_in.h"
#include "inbox/result.h"
#include "inbox_fixture.h"
#include "support/checked_commands.h"
#include "support/fake_clock.h"
#include "support/process_watch.h"
#include "support/recording_event_sink.h"
#include "support/temp_home.h"

namespace inbox_test {
namespace {

using std::chrono::seconds;

// Signs in acct_1 in a temporary home, turns the opt-in on and registers the inbox commands on the
// same state_ that watcher_ uses, so a command and a pass see each other's effects. Tests call
// pass() themselves, which puts each look at the folders at a known point; a single test starts
// the real thread instead.
class Watching : public ::testing::Test {
 protected:
  void SetUp() override {
    data_dirs::testing::forget_current_account();
    // The account has to be set first: without one the opt-in cannot be turned on.
    data_dirs::set_current_account("acct_1");
    ASSERT_TRUE(inbox::set_accept_external_tasks(true));
    paths_ = *inbox::InboxPaths::for_account("acct_1");
    ASSERT_FALSE(paths_.ensure());
    registry_ = test::checked_commands([this](bridge::CommandRegistry& work) {
      inbox::register_inbox_commands(work, state_, clock_);
    });
    // The sink may be called from the watcher's thread, hence the lock. Keeping only "[inbox] "
    // lines lets tests compare the whole list without lines of other parts getting in.
    core::set_log_sink([this](core::LogStream, const std::string& line) {
      std::lock_guard lock(log_mutex_);
      if (line.starts_with("[inbox] ")) inbox_lines_.push_back(line);
    });
  }
  void TearDown() override {
    // The sink holds a pointer to this fixture, so it is taken out before the members it writes to
    // are destroyed.
    core::set_log_sink({});
    data_dirs::set_current_account(std::nullopt);
    data_dirs::testing::forget_current_account();
  }

  // Another process writes the file; its modification time is then put `age` before now.
  void drop_from_other_process(const fs::path& folder, const std::string& name,
                               const std::string& content, seconds age = seconds(10)) {
    const fs::path path = folder / name;
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // System calls only: another thread may have held a lock of the allocator at the fork.
      const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (file < 0) ::_exit(1);
      // A short write counts as a failure. close() stands first in the condition below, so it runs
      // even then, and the parent sees either case as exit status 1.
      const bool whole =
          ::write(file, content.data(), content.size()) == static_cast<ssize_t>(content.size());
      ::_exit(::close(file) == 0 && whole ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The time comes from the fake clock, as the file's real one has no relation to it. Fractions
    // of a second are dropped, so the file is `age` old or up to a second older.
    auto when = clock_.system_now() - age;
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch());
    struct timespec times[2] = {{secs.count(), 0}, {secs.count(), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  // The fake clock's time in milliseconds, the suffix of the ids made at that moment. An id is
  // worked out after the pass that claimed the file and before the clock moves again.
  std::string ms() const {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                              clock_.system_now().time_since_epoch())
                              .count());
  }

  // Turns a reply or an error into one string, so a single comparison covers both. A command with
  // nothing to return gives "null".
  std::string call(const std::string& name, core::Json args = core::Json::object()) {
    auto reply = registry_->invoke_blocking(name, std::move(args));
    return reply ? core::to_json_text(*reply) : "error: " + reply.error();
  }

  core::Json complete_args(const std::string& task_id) {
    return {{"taskId", task_id},
            {"outcome", "completed"},
            {"reason", nullptr},
            {"summary", "I sent the refill."},
            {"conversationId", "conv-1"}};
  }

  core::Json result(const fs::path& outbox, const std::string& file) {
    return core::Json::parse(read_file(outbox / file));
  }

  std::vector<std::string> inbox_lines() {
    std::lock_guard lock(log_mutex_);
    return inbox_lines_;
  }

  test::TempHome home_;
  test::FakeClock clock_;
  inbox::InboxPaths paths_;
  std::shared_ptr<inbox::InboxState> state_ = std::make_shared<inbox::InboxState>();
  // Stands in for a run already going on; while it is true a pass claims nothing.
  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<test::RecordingEventSink> sink_ = std::make_shared<test::RecordingEventSink>();
  // Built from state_, running_, sink_ and clock_, so it has to stay below them: members are
  // initialized in the order of their declaration and destroyed in reverse.
  inbox::Watcher watcher_{state_, running_, inbox::emit_inbox_task(sink_), clock_};
  std::shared_ptr<bridge::CommandRegistry> registry_;
  std::mutex log_mutex_;
  std::vector<std::string> inbox_lines_;
};

TEST_F(Watching, ATaskIsHandedOnOnceAndAnsweredInTheOutbox) {
  // A file already in the processing folder at the first pass counts as interrupted. Its result is
  // named after the stem as it stands, left-1, with no milliseconds added.
  drop_from_other_process(paths_.processing, "left-1.md", "from an earlier run");
  drop_from_other_process(paths_.inbox, "notes.md", "  Refill the lisinopril order\n");

  // Before the front end listens nothing is claimed, but leftovers are answered at once.
  watcher_.pass();
  EXPECT_EQ(names_in(paths_.inbox), (std::vector<std::string>{".processing", "notes.md"}));
  EXPECT_EQ(result(paths_.outbox, "left-1.json")["reason"], "interrupted");
  EXPECT_TRUE(sink_->events().empty());

  EXPECT_EQ(call("inbox_listener_ready"), "null");
  watcher_.pass();
  const std::string task_id = "notes-" + ms();
  EXPECT_EQ(sink_->events(),
            (std::vector<test::RecordedEvent>{
                {"agent:inbox-task", R"({"taskId":")" + task_id +
                                         R"(","instructions":"Refill the lisinopril order"})"}}));
  EXPECT_EQ(inbox_lines(), std::vector<std::string>{"[inbox] Picked up " + task_id});

  // While it is in flight, further files wait.
  drop_from_other_process(paths_.inbox, "second.txt", "Call the pharmacy");
  watcher_.pass();
  EXPECT_EQ(sink_->count("agent:inbox-task"), 1u);

  EXPECT_EQ(call("complete_inbox_task", complete_args(task_id)), "null");
  // Compared as text, not parsed, so the order of the members, the two-space indent and the
  // missing final newline are fixed too.
  EXPECT_EQ(read_file(paths_.outbox / (task_id + ".json")),
            "{\n  \"taskId\": \"" + task_id +
                "\",\n  \"outcome\": \"completed\",\n  \"reason\": null,\n  \"summary\": \"I sent "
                "the refill.\",\n  \"conversationId\": \"conv-1\",\n  \"finishedAtMs\": " +
                ms() + "\n}");
  EXPECT_EQ(mode_of(paths_.outbox / (task_id + ".json")), 0600u);
  EXPECT_EQ(names_in(paths_.processing), std::vector<std::string>{});
  // The first completion ended the task, so the same id is unknown now and the result cannot be
  // written twice.
  EXPECT_EQ(call("complete_inbox_task", complete_args(task_id)),
            "error: No inbox task is running with that id");

  clock_.advance(seconds(3));
  watcher_.pass();
  EXPECT_EQ(sink_->count("agent:inbox-task"), 2u);
  EXPECT_EQ(names_in(paths_.inbox), std::vector<std::string>{".processing"});
}

// The run's outcome stands, but a result whose conversation is not all in the history (its last
// save failed, the disk being full) says so in its summary; the record keeps its members.
TEST_F(Watching, AResultSaysWhatOfItsConversationWasNotSaved) {
  EXPECT_EQ(call("inbox_listener_ready"), "null");
  storage::note_unsaved("conv-full", "db error: database or disk is full");
  // The order matters: note_saved clears what note_unsaved recorded, so the unsaved case has to
  // come first.
  for (const bool saved_since : {false, true}) {
    SCOPED_TRACE(saved_since ? "saved since" : "not saved");
    if (saved_since) storage::note_saved("conv-full");
    // Both rounds drop chart.md. Moving the clock gives each its own id, and so its own result
    // file.
    clock_.advance(seconds(3));
    drop_from_other_process(paths_.inbox, "chart.md", "Update the chart");
    clock_.advance(seconds(3));
    watcher_.pass();
    const std::string task_id = "chart-" + ms();
    auto args = complete_args(task_id);
    args["conversationId"] = "conv-full";
    EXPECT_EQ(call("complete_inbox_task", args), "null");
    auto written = result(paths_.outbox, task_id + ".json");
    EXPECT_EQ(written["outcome"], "completed");
    EXPECT_EQ(written["summary"],
              saved_since ? "I sent the refill."
                          : "I sent the refill.\n\nNot saved: the latest changes of this "
                            "conversation could not be written to the history (db error: database "
                            "or disk is full).");
    // Still taskId, outcome, reason, summary, conversationId and finishedAtMs: the note is part of
    // the summary, not a seventh member.
    EXPECT_EQ(written.size(), 6u);
  }
}

TEST_F(Watching, NothingIsClaimedWhileARunIsActiveOrTheOptInIsOff) {
  call("inbox_listener_ready");
  drop_from_other_process(paths_.inbox, "a.md", "Task A");
  // Each hindrance is tested alone with the same file, which must survive two passes in the inbox
  // to be claimed by the third.
  running_->store(true);
  watcher_.pass();
  EXPECT_EQ(sink_->count("agent:inbox-task"), 0u);

  running_->store(false);
  ASSERT_EQ(call("set_accept_external_tasks", {{"enabled", false}}), "null");
  EXPECT_EQ(call("get_accept_external_tasks"), "false");
  watcher_.pass();
  EXPECT_EQ(sink_->count("agent:inbox-task"), 0u);

  ASSERT_EQ(call("set_accept_external_tasks", {{"enabled", true}}), "null");
  EXPECT_EQ(read_file(data_dirs::scoped_dir() / "accept-external-tasks.json"),
            R"({"enabled":true})");
  watcher_.pass();
  EXPECT_EQ(sink_->count("agent:inbox-task"), 1u);

  // Turning the opt-in off does not stop the task in flight from completing.
  ASSERT_EQ(call("set_accept_external_tasks", {{"enabled", false}}), "null");
  EXPECT_EQ(call("complete_inbox_task", complete_args("a-" + ms())), "null");
}

TEST_F(Watching, AFailedHandOverIsAnsweredAsNotStarted) {
  call("inbox_listener_ready");
  drop_from_other_process(paths_.inbox, "a.md", "Task A");
  drop_from_other_process(paths_.inbox, "b.md", "Task B");
  sink_->fail_next();
  // Takes a.md alone, although b.md lies there with the same age. The failed event ends that task
  // at once instead of leaving it in flight.
  watcher_.pass();
  auto answered = result(paths_.outbox, "a-" + ms() + ".json");
  EXPECT_EQ(answered["outcome"], "error");
  EXPECT_EQ(answered["reason"], "not_started");
  EXPECT_EQ(answered["summary"], "Marrowlight Computer could not start this task.");
  EXPECT_TRUE(answered["conversationId"].is_null());

  clock_.advance(seconds(3));
  watcher_.pass();
  // The id of b carries the later time, which shows that it was claimed by the second pass and not
  // by the first one after the failure.
  EXPECT_EQ(sink_->payloads("agent:inbox-task"),
            std::vector<std::string>{R"({"taskId":"b-)" + ms() + R"(","instructions":"Task B"})"});
}

// A page that cannot check the session stays signed out and never listens: while it says so,
// every ready task is answered unrun with its error, and once it can reach the backend again
// tasks wait for it as usual.
TEST_F(Watching, WhileThePageCannotReachTheBackendTasksAreAnsweredWithItsError) {
  drop_from_other_process(paths_.inbox, "a.md", "Task A");
  drop_from_other_process(paths_.inbox, "b.txt", "Task B");
  EXPECT_EQ(call("set_inbox_backend_error",
                 {{"error", "Could not reach Marrowlight: TLS failed: unknown CA"}}),
            "null");
  // One pass answers both files here, as no run starts and so nothing has to wait for another.
  watcher_.pass();
  for (const std::string& file : {"a-" + ms() + ".json", "b-" + ms() + ".json"}) {
    auto answered = result(paths_.outbox, file);
    EXPECT_EQ(answered["outcome"], "error") << file;
    EXPECT_EQ(answered["reason"], "not_started") << file;
    EXPECT_EQ(answered["summary"],
              "This task was not run: Could not reach Marrowlight: TLS failed: unknown CA")
        << file;
    EXPECT_TRUE(answered["conversationId"].is_null()) << file;
  }
  EXPECT_EQ(names_in(paths_.inbox), std::vector<std::string>{".processing"});
  EXPECT_TRUE(sink_->events().empty());
  EXPECT_EQ(inbox_lines(), (std::vector<std::string>{
                               "[inbox] Not running a-" + ms() +
                                   ": Could not reach Marrowlight: TLS failed: unknown CA",
                               "[inbox] Not running b-" + ms() +
                                   ": Could not reach Marrowlight: TLS failed: unknown CA"}));

  // A null error ends the refusals, yet without a listener c.md is left where it is until
  // inbox_listener_ready.
  EXPECT_EQ(call("set_inbox_backend_error", {{"error", nullptr}}), "null");
  clock_.advance(seconds(3));
  drop_from_other_process(paths_.inbox, "c.md", "Task C");
  watcher_.pass();
  EXPECT_EQ(names_in(paths_.inbox), (std::vector<std::string>{".processing", "c.md"}));
  call("inbox_listener_ready");
  watcher_.pass();
  EXPECT_EQ(sink_->payloads("agent:inbox-task"),
            std::vector<std::string>{R"({"taskId":"c-)" + ms() + R"(","instructions":"Task C"})"});
}

TEST_F(Watching, ANewPageFailsTheTaskItsPredecessorLeftInFlight) {
  call("inbox_listener_ready");
  drop_from_other_process(paths_.inbox, "a.md", "Task A");
  watcher_.pass();
  const std::string task_id = "a-" + ms();

  // A second ready call means that a new page has loaded, and the page that held the task can no
  // longer answer it.
  EXPECT_EQ(call("inbox_listener_ready"), "null");
  auto answered = result(paths_.outbox, task_id + ".json");
  EXPECT_EQ(answered["outcome"], "error");
  EXPECT_EQ(answered["reason"], "interrupted");
  EXPECT_EQ(call("complete_inbox_task", complete_args(task_id)),
            "error: No inbox task is running with that id");
  // The form of the id is checked before the task is looked up: a dot is not an id character, so
  // the message differs.
  EXPECT_EQ(call("complete_inbox_task", complete_args("task.1")), "error: Invalid inbox task id");
  EXPECT_EQ(call("complete_inbox_task", {{"taskId", "x"}}),
            "error: invalid args `outcome` for command `complete_inbox_task`: command "
            "complete_inbox_task missing required key outcome");
}

TEST_F(Watching, TheResultGoesToTheAccountThatClaimedTheTask) {
  call("inbox_listener_ready");
  drop_from_other_process(paths_.inbox, "a.md", "Task A");
  watcher_.pass();
  const std::string task_id = "a-" + ms();

  // The account changes between the claim and the answer. The outbox is the one fixed at the
  // claim, so acct_2 gets nothing.
  data_dirs::set_current_account("acct_2");
  EXPECT_EQ(call("complete_inbox_task", complete_args(task_id)), "null");
  EXPECT_TRUE(fs::exists(paths_.outbox / (task_id + ".json")));
  EXPECT_TRUE(names_in(inbox::InboxPaths::for_account("acct_2")->outbox).empty());
}

TEST_F(Watching, InvalidFilesAreAnsweredWithoutBeingPickedUp) {
  call("inbox_listener_ready");
  drop_from_other_process(paths_.inbox, "empty.json", R"({"instructions":"  "})");
  watcher_.pass();
  EXPECT_EQ(result(paths_.outbox, "empty-" + ms() + ".json")["outcome"], "invalid");
  EXPECT_EQ(sink_->count("agent:inbox-task"), 0u);
  // Refused, it has its line as every other refused file has.
  EXPECT_EQ(inbox_lines(),
            std::vector<std::string>{
                "[inbox] A claimed task file has no instructions: its instructions are blank"});
}

// The fixture's time, except that every sleep after the first lasts an hour, for real.
class HourLongSleeps final : public core::Clock {
 public:
  explicit HourLongSleeps(core::Clock& time) : time_(time) {}
  Instant now() const override { return time_.now(); }
  SystemTime system_now() const override { return time_.system_now(); }
  // The first sleep goes to the fake clock so that the loop gets on; each later one returns a real
  // hour, which only a stop can cut short within the test.
  Duration begin_sleep(Duration d) override {
    return sleeps_++ == 0 ? time_.begin_sleep(d) : std::chrono::hours(1);
  }

 private:
  core::Clock& time_;
  std::atomic<int> sleeps_ = 0;
};

// On its own thread the watcher hands a task on; the end of its handle stops it in the middle of
// a sleep and joins it, so that nothing of it runs on while the program exits.
TEST_F(Watching, ItsThreadEndsWithItsHandleEvenInTheMiddleOfASleep) {
  EXPECT_EQ(call("inbox_listener_ready"), "null");
  drop_from_other_process(paths_.inbox, "notes.md", "Refill the lisinopril order\n");
  // Declared before the thread, so it is destroyed after it, even when an assertion leaves the
  // test early and the thread's destructor does the join.
  HourLongSleeps clock(clock_);
  // The thread holds its own share of state_; the count is back at this value only when the thread
  // has let go of it.
  const auto held = state_.use_count();
  auto thread = inbox::spawn_watcher(state_, running_, inbox::emit_inbox_task(sink_), clock);
  ASSERT_TRUE(test::wait_until([&] { return sink_->count("agent:inbox-task") == 1; }));
  thread = std::jthread();  // waits out the hour unless the stop ends the sleep
  EXPECT_EQ(state_.use_count(), held);
}

TEST_F(Watching, TheOptInNeedsAnAccountAndTheBooleanTrue) {
  ASSERT_EQ(call("set_accept_external_tasks", {{"enabled", true}}), "null");
  // The stream is a temporary, closed at the end of the statement, so the text is in the file when
  // the command reads it. A string "true" is not the boolean and counts as off.
  std::ofstream(data_dirs::scoped_dir() / "accept-external-tasks.json") << R"({"enabled":"true"})";
  EXPECT_EQ(call("get_accept_external_tasks"), "false");

  data_dirs::set_current_account(std::nullopt);
  EXPECT_EQ(call("set_accept_external_tasks", {{"enabled", true}}),
            "error: Sign in to change this setting.");
  EXPECT_EQ(call("get_accept_external_tasks"), "false");
}

}  // namespace
}  // namespace inbox_test
