#include "storage/saver.h"
#include "rt/runtime.h"

#include <sys/mount.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <future>
#include <stdexcept>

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
  test::FakeClock clock_;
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
