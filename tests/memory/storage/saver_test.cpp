#include "storage/saver.h"
#include "rt/runtime.h"

#include <sys/mount.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

#include "database_test_fixture.h"
#include "storage/unsaved.h"
#include "support/fake_clock.h"
#include "support/recording_event_sink.h"

namespace storage_test {
namespace {

using storage::Conversation;
using storage::ConversationSaver;

// A save operation that records what it wrote and can be held at the start of a save.
class ScriptedSaves {
 public:
  ConversationSaver::SaveOperation operation() {
    return [this](const Conversation& c) -> core::Result<void> {
      int now = ++running_;
      int seen = max_running_.load();
      while (now > seen && !max_running_.compare_exchange_weak(seen, now)) {
      }
      if (hold_first_.exchange(false)) {
        started_.set_value();
        release_.get_future().wait();
      }
      {
        std::lock_guard lock(mutex_);
        titles_.push_back(c.title);
      }
      --running_;
      if (c.title == "fail") return core::fail("disk full");
      if (c.title == "throw") throw std::runtime_error("job blew up");
      return {};
    };
  }

  void hold_first() { hold_first_ = true; }
  void wait_until_held() { started_.get_future().wait(); }
  void release() { release_.set_value(); }

  std::vector<std::string> titles() {
    std::lock_guard lock(mutex_);
    return titles_;
  }
  int max_running() const { return max_running_; }

 private:
  std::mutex mutex_;
  std::vector<std::string> titles_;
  std::atomic<int> running_{0};
  std::atomic<int> max_running_{0};
  std::atomic<bool> hold_first_{false};
  std::promise<void> started_;
  std::promise<void> release_;
};

// The program's clock as the saver sees it: fake time that stands still, and sleeps (the retries'
// waits) that take the real time the test chooses: none, a little, or an hour (parked, so a
// failed copy is not tried again while the test looks).
class RetryClock final : public core::Clock {
 public:
  Instant now() const override { return fake_.now(); }
  SystemTime system_now() const override { return fake_.system_now(); }
  Duration begin_sleep(Duration d) override {
    {
      std::lock_guard lock(mutex_);
      sleeps_.push_back(d);
    }
    return real_wait_.load();
  }
  void set_real_wait(Duration d) { real_wait_ = d; }
  std::vector<Duration> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

 private:
  test::FakeClock fake_;
  std::atomic<Duration> real_wait_{std::chrono::hours(1)};
  mutable std::mutex mutex_;
  std::vector<Duration> sleeps_;
};

class Saver : public ::testing::Test {
 protected:
  ConversationSaver spawn(
      std::chrono::steady_clock::duration retry_interval = storage::kSaveRetryInterval) {
    return ConversationSaver::spawn(runtime_, saves_.operation(),
                                    storage::emit_conversation_saved(sink_), clock_,
                                    retry_interval);
  }
  void flush(ConversationSaver& saver) { rt::block_on(runtime_, std::move(saver).flush()); }

  rt::Runtime runtime_{rt::Runtime::Options{.io_threads = 2, .blocking_threads = 4}};
  RetryClock clock_;
  std::shared_ptr<test::RecordingEventSink> sink_ = std::make_shared<test::RecordingEventSink>();
  ScriptedSaves saves_;
};

TEST_F(Saver, CopiesQueuedDuringASaveCollapseIntoTheNewest) {
  LogCapture logs;
  saves_.hold_first();
  auto saver = spawn();
  saver.save(conversation("c-1", "first"));
  saves_.wait_until_held();
  saver.save(conversation("c-1", "second"));
  saver.save(conversation("c-1", "third"));
  saver.save(conversation("c-1", "fourth"));
  saves_.release();
  flush(saver);

  EXPECT_EQ(saves_.titles(), (std::vector<std::string>{"first", "fourth"}));
  EXPECT_EQ(sink_->payloads("agent:conversation_saved"),
            (std::vector<std::string>{R"("c-1")", R"("c-1")"}));
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{"[storage] background save took 0ms",
                                                    "[storage] background save took 0ms"}));
}

TEST_F(Saver, NeverRunsTwoSavesAtOnce) {
  auto saver = spawn();
  std::vector<std::thread> senders;
  auto shared = std::make_shared<ConversationSaver>(std::move(saver));
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([shared, t] {
      for (int i = 0; i < 50; ++i) {
        shared->save(conversation("c-" + std::to_string(t), "copy " + std::to_string(i)));
      }
    });
  }
  for (auto& s : senders)
    s.join();
  flush(*shared);
  EXPECT_EQ(saves_.max_running(), 1);
  EXPECT_FALSE(saves_.titles().empty());
  EXPECT_EQ(saves_.titles().back(), "copy 49");
}

TEST_F(Saver, FlushReturnsOnlyAfterTheCopyIsStoredAndAnnounced) {
  auto dir = make_temp_dir("saver-db");
  auto db = storage::Database::open(dir / "conversations.db",
                                    [] { return std::optional<std::string>("acct"); });
  ASSERT_TRUE(db);
  auto saver = ConversationSaver::spawn(
      runtime_, [db = *db](const Conversation& c) { return db->save(c); },
      storage::emit_conversation_saved(sink_), clock_);
  saver.save(conversation("c-9", "Visit"));
  flush(saver);
  auto loaded = (*db)->load("c-9");
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->title, "Visit");
  EXPECT_EQ(sink_->payloads("agent:conversation_saved"), std::vector<std::string>{R"("c-9")"});
  db->reset();
  fs::remove_all(dir);
}

TEST_F(Saver, FlushWithNothingQueuedReturns) {
  auto saver = spawn();
  flush(saver);
  EXPECT_TRUE(saves_.titles().empty());
  EXPECT_TRUE(sink_->events().empty());
}

TEST_F(Saver, AFailedOrBrokenSaveIsReportedAndTheNextCopyIsSaved) {
  LogCapture logs;
  auto saver = spawn();
  std::size_t handed_in = 0;
  for (const char* title : {"fail", "throw", "fine"}) {
    saver.save(conversation("c-1", title));
    // Each copy is saved before the next is handed in, so none is skipped.
    ++handed_in;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (saves_.titles().size() < handed_in && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    if (handed_in == 1) {
      // Unsaved until a later copy is saved: a task's result can say so.
      while (!storage::unsaved_reason("c-1") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
      EXPECT_EQ(storage::unsaved_reason("c-1"), std::optional<std::string>("disk full"));
    }
  }
  flush(saver);
  EXPECT_EQ(storage::unsaved_reason("c-1"), std::nullopt);
  EXPECT_EQ(saves_.titles(), (std::vector<std::string>{"fail", "throw", "fine"}));
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{
                              "[storage] background save failed: disk full",
                              "[storage] background save panicked: job blew up",
                              "[storage] background save took 0ms",
                          }));
  EXPECT_EQ(sink_->payloads("agent:conversation_saved"), std::vector<std::string>{R"("c-1")"});
}

// A failed copy is tried again on its own, but never over a newer copy of its conversation: once
// the next copy is saved, the retries of the failed one stop unsaved.
TEST_F(Saver, RetriesOfAFailedCopyStopOnceANewerCopyIsSaved) {
  clock_.set_real_wait(std::chrono::milliseconds(1));
  auto saver = spawn(std::chrono::milliseconds(1));
  saver.save(conversation("c-2", "fail"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (saves_.titles().size() < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  ASSERT_GE(saves_.titles().size(), 3u) << "the failed copy was not tried again";
  saver.save(conversation("c-2", "fine"));
  flush(saver);
  // Ample time for a few more retries, had they gone on.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto titles = saves_.titles();
  const auto fine = std::find(titles.begin(), titles.end(), "fine");
  ASSERT_NE(fine, titles.end());
  EXPECT_EQ(std::count(fine, titles.end(), "fail"), 0) << ::testing::PrintToString(titles);
  EXPECT_EQ(storage::unsaved_reason("c-2"), std::nullopt);
}

// The retries wait on the program's clock, each the retry interval: under a clock whose time is
// the test's, three failed retries of ten seconds each take no real time.
TEST_F(Saver, RetriesWaitOnTheProgramsClock) {
  LogCapture logs;
  clock_.set_real_wait(std::chrono::seconds(0));
  std::atomic<int> tries{0};
  auto saver = ConversationSaver::spawn(
      runtime_,
      [&tries](const Conversation&) -> core::Result<void> {
        if (++tries <= 4) return core::fail("database or disk is full");
        return {};
      },
      storage::emit_conversation_saved(sink_), clock_, std::chrono::seconds(10));
  const auto started = std::chrono::steady_clock::now();
  saver.save(conversation("c-retry", "Refills"));
  ASSERT_TRUE(sink_->wait_for("agent:conversation_saved", 1));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(tries.load(), 5);
  EXPECT_EQ(clock_.sleeps(), std::vector<core::Clock::Duration>(4, std::chrono::seconds(10)));
  EXPECT_EQ(storage::unsaved_reason("c-retry"), std::nullopt);
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{
                              "[storage] background save failed: database or disk is full",
                              "[storage] background save of c-retry succeeded on retry",
                          }));
  flush(saver);
}

// At quit every copy whose save failed and that nothing saved since is tried once more: the disk
// may have room again. What still fails is said, with its conversation; a copy a newer one
// overtook is not written over it.
TEST_F(Saver, AFailedCopyIsTriedOnceMoreAtQuit) {
  std::mutex mutex;
  std::set<std::string> full_for = {"c-quit", "c-stays", "c-over"};
  std::vector<std::string> written;
  auto save = [&](const Conversation& c) -> core::Result<void> {
    std::lock_guard lock(mutex);
    if (full_for.contains(c.id) && c.title != "newer")
      return core::fail("database or disk is full");
    written.push_back(c.id + " " + c.title);
    return {};
  };
  // One saver per run, one run per conversation; each run ends (flushes) with its copy failed,
  // and no retry runs (parked).
  for (const auto& [id, titles] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"c-quit", {"first"}}, {"c-stays", {"only"}}, {"c-over", {"old", "newer"}}}) {
    auto saver =
        ConversationSaver::spawn(runtime_, save, storage::emit_conversation_saved(sink_), clock_);
    for (const auto& title : titles) {
      saver.save(conversation(id, title));
      // Each copy is tried before the next is handed in.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!storage::unsaved_reason(id) && title != "newer" &&
             std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    }
    flush(saver);
  }
  ASSERT_EQ(written, std::vector<std::string>{"c-over newer"});

  // The disk has room again, but not for c-stays.
  {
    std::lock_guard lock(mutex);
    full_for = {"c-stays"};
  }
  const auto ours = [](std::vector<std::string> lines) {
    std::erase_if(lines, [](const std::string& line) {
      return line.find("c-quit") == std::string::npos &&
             line.find("c-stays") == std::string::npos && line.find("c-over") == std::string::npos;
    });
    return lines;
  };
  {
    LogCapture logs;
    storage::save_failed_copies_at_quit();
    EXPECT_EQ(ours(logs.lines()),
              (std::vector<std::string>{
                  "[storage] background save of c-quit succeeded at quit",
                  "[storage] not saved at quit: conversation c-stays as of its 2 messages; the "
                  "database keeps its last saved copy (database or disk is full)",
              }));
  }
  // The old copy of c-over, overtaken by the newer one saved, is never written over it.
  EXPECT_EQ(written, (std::vector<std::string>{"c-over newer", "c-quit first"}));
  EXPECT_EQ(storage::unsaved_reason("c-quit"), std::nullopt);

  // The try at quit is the last: nothing of theirs is tried again.
  {
    std::lock_guard lock(mutex);
    full_for.clear();
  }
  LogCapture logs;
  storage::save_failed_copies_at_quit();
  EXPECT_EQ(ours(logs.lines()), std::vector<std::string>{});
  EXPECT_EQ(written.size(), 2u);
  // Only the run's own save was announced, while the run lasted; saves at quit are not.
  EXPECT_EQ(sink_->payloads("agent:conversation_saved"), std::vector<std::string>{R"("c-over")"});
}

TEST_F(Saver, ASaverDroppedWithoutFlushStillSavesItsNewestCopy) {
  saves_.hold_first();
  {
    auto saver = spawn();
    saver.save(conversation("c-1", "first"));
    saves_.wait_until_held();
    saver.save(conversation("c-1", "last"));
  }
  saves_.release();
  ASSERT_TRUE(sink_->wait_for("agent:conversation_saved", 2));
  EXPECT_EQ(saves_.titles(), (std::vector<std::string>{"first", "last"}));
}

// The database on a small file system of its own (a tmpfs the test mounts), filled to the last
// byte by a filler file the test can delete again.
class SaverOnAFullDisk : public Saver {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("saver-full");
    if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=2m,mode=0700") != 0) {
      const int error = errno;
      fs::remove_all(dir_);
      dir_.clear();
      GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(error);
    }
    auto opened = storage::Database::open(dir_ / "conversations.db",
                                          [] { return std::optional<std::string>("acct"); });
    ASSERT_TRUE(opened) << opened.error().display();
    db_ = *opened;
  }
  void TearDown() override {
    db_.reset();
    if (dir_.empty()) return;
    ::umount2(dir_.c_str(), MNT_DETACH);
    fs::remove_all(dir_);
  }

  // Writes the filler until the file system refuses another byte.
  void fill_disk() {
    std::ofstream filler(dir_ / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), block.size()))
      filler.flush();
  }
  void free_disk() { fs::remove(dir_ / "filler"); }

  static Conversation long_conversation(std::string id, int replies) {
    Conversation c = conversation(std::move(id), "Refills");
    for (int i = 0; i < replies; ++i)
      c.messages.push_back(text_message("assistant", std::string(20000, 'a' + i % 26)));
    return c;
  }

  fs::path dir_;
  std::shared_ptr<storage::Database> db_;
};

// The run's last copy is saved while the disk is full and no later change follows: it counts as
// unsaved (its task's result says so), and once the disk has room again a retry writes it.
TEST_F(SaverOnAFullDisk, TheLastCopyIsSavedOnceTheDiskHasRoomAgain) {
  clock_.set_real_wait(std::chrono::milliseconds(20));
  auto saver = ConversationSaver::spawn(
      runtime_, [db = db_](const Conversation& c) { return db->save(c); },
      storage::emit_conversation_saved(sink_), clock_, std::chrono::milliseconds(20));
  saver.save(long_conversation("c-7", 1));
  ASSERT_TRUE(sink_->wait_for("agent:conversation_saved", 1));

  fill_disk();
  saver.save(long_conversation("c-7", 40));
  flush(saver);
  EXPECT_EQ(storage::unsaved_reason("c-7"),
            std::optional<std::string>("db error: database or disk is full"));
  auto kept = db_->load("c-7");
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ((*kept)->messages.size(), 3u);

  free_disk();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (storage::unsaved_reason("c-7") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(storage::unsaved_reason("c-7"), std::nullopt) << "never saved after the disk freed";
  auto saved = db_->load("c-7");
  ASSERT_TRUE(saved && *saved);
  EXPECT_EQ((*saved)->messages.size(), 42u);
  // The run that gave the callback has ended: the late save is not announced to it.
  EXPECT_EQ(sink_->payloads("agent:conversation_saved"), std::vector<std::string>{R"("c-7")"});
}

}  // namespace
}  // namespace storage_test
