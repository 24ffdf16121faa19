// The store's commands never hold up the main thread: a command waiting inside the store leaves
// the thread that delivers commands free, and the store's replies still come in order.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "app/dispatch.h"
#include "data_dirs/paths.h"
#include "rt/runtime.h"
#include "storage/database.h"
#include "support/app_harness.h"

namespace {

// Replies in the order they arrive, each with the name of its command.
class Replies {
 public:
  app::ReplyFunction for_command(std::string name) {
    return [this, name](bridge::CommandReply reply) {
      std::lock_guard lock(mutex_);
      arrived_.push_back(name + " " + test::reply_text(reply));
      changed_.notify_all();
    };
  }
  std::vector<std::string> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return arrived_.size() >= count; });
    return arrived_;
  }
  std::vector<std::string> now() {
    std::lock_guard lock(mutex_);
    return arrived_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> arrived_;
};

TEST(StoreCommands, AStoreCommandWaitingOnTheDatabaseLeavesTheMainThreadFree) {
  test::AppHarness harness;
  const auto file = data_dirs::app_data_dir() / storage::kDatabaseFileName;
  // Another writer holds the file: a save waits inside SQLite until it lets go.
  SQLite::Database holder(file.string(), SQLite::OPEN_READWRITE);
  holder.exec("BEGIN IMMEDIATE");

  Replies replies;
  auto deliver = [&](std::string name, std::string_view args) {
    return app::dispatch_command(harness.commands(), rt::Runtime::global(), name,
                                 *core::parse_json(args), replies.for_command(name));
  };
  const char* conversation =
      R"({"conv":{"id":"c-1","title":"Refill","created_at":1,"updated_at":2,"model":"m",)"
      R"("mode":"computer","messages":[],"turn_usage":[],"total_input_tokens":0,)"
      R"("total_output_tokens":0}})";
  ASSERT_TRUE(deliver("save_conversation", conversation));
  ASSERT_TRUE(deliver("list_conversations", R"({"limit":10,"offset":0})"));
  // Delivered on this thread after the blocked save: answered here and now.
  ASSERT_TRUE(deliver("is_agent_running", "{}"));
  EXPECT_EQ(replies.now(), (std::vector<std::string>{"is_agent_running false"}));

  holder.exec("COMMIT");
  const auto arrived = replies.wait_for(3);
  ASSERT_EQ(arrived.size(), 3u);
  EXPECT_EQ(arrived[1], "save_conversation null");
  // The listing was delivered after the save and sees it.
  EXPECT_TRUE(arrived[2].starts_with(R"(list_conversations [{"id":"c-1","title":"Refill")"))
      << arrived[2];
}

TEST(StoreCommands, ReplyInTheOrderDelivered) {
  test::AppHarness harness;
  Replies replies;
  std::vector<std::string> expected;
  for (int n = 0; n < 40; ++n) {
    const std::string id = "c-" + std::to_string(n);
    const std::string name = n % 2 ? "delete_conversation" : "load_conversation";
    ASSERT_TRUE(app::dispatch_command(harness.commands(), rt::Runtime::global(), name,
                                      core::Json{{"id", id}},
                                      replies.for_command(name + " " + id)));
    expected.push_back(name + " " + id + " null");
  }
  EXPECT_EQ(replies.wait_for(expected.size()), expected);
}

}  // namespace
