#include "storage/saver.h"
#include "rt/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

#include "database_test_fixture.h"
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
  ConversationSaver spawn() {
    return ConversationSaver::spawn(runtime_, saves_.operation(),
                                    storage::emit_conversation_saved(sink_), clock_);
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
  }
  flush(saver);
  EXPECT_EQ(saves_.titles(), (std::vector<std::string>{"fail", "throw", "fine"}));
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{
                              "[storage] background save failed: disk full",
                              "[storage] background save panicked: job blew up",
                              "[storage] background save took 0ms",
                          }));
  EXPECT_EQ(sink_->payloads("agent:conversation_saved"), std::vector<std::string>{R"("c-1")"});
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

}  // namespace
}  // namespace storage_test
