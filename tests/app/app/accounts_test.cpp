/*
 * Drives the account commands through the app harness and checks what they leave behind: the
 * current account, its folder, its conversations, the run mode and the events sent. Switching
 * accounts claims unowned conversations and rescopes the modes; signing out first waits, up to a
 * limit, for a run that holds the agent lock. Removing data deletes one account's conversations
 * and folder and then signs out. Some tests leave the database closed to make a step fail and
 * check that nothing after it happened.
 */
#include "app/accounts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "data_dirs/account.h"
#include "data_dirs/paths.h"
#include "rt/runtime.h"
#include "rt/stop.h"
#include "rt/time.h"
#include "storage/database.h"
#include "support/app_harness.h"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Creates the parent folders first, since an ofstream does not create them and would fail without
// a word.
void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

fs::path account_dir(std::string_view id) {
  return data_dirs::app_data_dir() / data_dirs::kUsersFolder / id;
}

// How many conversations the current account's history lists.
std::size_t listed(test::AppHarness& app) {
  auto reply = app.invoke("list_conversations", R"({"limit":100,"offset":0})");
  // A failed listing gives a count that no test expects, so it cannot pass for an empty history.
  return reply ? reply->size() : 9999;
}

class AccountsTest : public ::testing::Test {
 protected:
  // Records every rescope of the permission mode: the folder and whether it was reset.
  test::AppHarness::Options recording_options() {
    test::AppHarness::Options options;
    options.permission_mode = [this](const fs::path& dir, bool reset) {
      rescopes.emplace_back(dir, reset);
    };
    return options;
  }

  // The title goes into the JSON unescaped, so it must not contain double quotes or backslashes.
  std::string create(std::string_view title) {
    return app.call(
        "create_conversation",
        std::string(R"({"model":"m","mode":"computer","title":")") + std::string(title) + "\"}");
  }

  // Must stay above the harness: members are built in order and destroyed in reverse, so the
  // vector exists for as long as the hook can write to it.
  std::vector<std::pair<fs::path, bool>> rescopes;
  test::AppHarness app{recording_options()};
};

TEST_F(AccountsTest, SetActiveAccountRepliesWhetherAnotherAccountWasReplaced) {
  // Replies of failed calls begin with "error", so a match at position 0 would mean that nothing
  // was saved.
  ASSERT_NE(create("saved while signed out").rfind("error", 0), 0u);
  // The space and the newline around the word check that the mode is still recognised when the
  // file is read.
  write_file(account_dir("b@x.org") / "run-mode", " browser\n");

  EXPECT_EQ(app.call("set_active_account", R"({"accountId":"a@x.org"})"), "false");
  EXPECT_EQ(listed(app), 1u);  // claimed by the first account
  // Choosing the same account again replaces nobody and replies false, but it still rescopes the
  // permission mode, which accounts for the second entry in the expected list.
  EXPECT_EQ(app.call("set_active_account", R"({"accountId":"a@x.org"})"), "false");
  EXPECT_EQ(app.call("set_active_account", R"({"accountId":"b@x.org"})"), "true");
  EXPECT_EQ(listed(app), 0u);
  EXPECT_EQ(app.state().run_mode->current(), api::AgentMode::Browser);
  EXPECT_EQ(app.state().run_mode->path(), account_dir("b@x.org") / "run-mode");

  // Only the switch from one account to a different one asks for a reset; the first sign-in and
  // its repetition do not.
  const std::vector<std::pair<fs::path, bool>> expected = {{account_dir("a@x.org"), false},
                                                           {account_dir("a@x.org"), false},
                                                           {account_dir("b@x.org"), true}};
  EXPECT_EQ(rescopes, expected);

  EXPECT_EQ(app.call("clear_active_account"), "null");
  EXPECT_EQ(data_dirs::current_account(), std::nullopt);
  EXPECT_FALSE(fs::exists(data_dirs::app_data_dir() / data_dirs::kActiveAccountFile));
  ASSERT_EQ(rescopes.size(), 4u);
  // Without an account the scope falls back to the common data folder, and the run mode returns to
  // Computer.
  EXPECT_EQ(rescopes.back(), std::make_pair(data_dirs::app_data_dir(), false));
  EXPECT_EQ(app.state().run_mode->current(), api::AgentMode::Computer);
}

// With the database closed the claim fails, and neither the current account nor the run mode's
// path may have moved to the new account.
TEST(Accounts, AFailedClaimLeavesThePreviousAccountCurrent) {
  test::AppHarness::Options options;
  options.account = "a@x.org";
  options.open_database = false;
  test::AppHarness app(options);
  EXPECT_EQ(app.call("set_active_account", R"({"accountId":"b@x.org"})"),
            "error: db not initialized");
  EXPECT_EQ(data_dirs::current_account(), "a@x.org");
  EXPECT_EQ(app.state().run_mode->path(), account_dir("a@x.org") / "run-mode");
}

TEST(Accounts, SignOutEndsTheSessionAndClearsTheAccount) {
  test::AppHarness::Options options;
  options.account = "a@x.org";
  options.token = "tok-1";
  test::AppHarness app(options);
  ASSERT_TRUE(app.state().backend->is_signed_in());

  EXPECT_EQ(app.call("sign_out"), "null");
  EXPECT_FALSE(app.state().backend->is_signed_in());
  // Signing out must also remove the stored session, not just the signed-in state in memory.
  EXPECT_FALSE(fs::exists(app.state().backend->session_file()));
  EXPECT_EQ(data_dirs::current_account(), std::nullopt);
  EXPECT_EQ(app.events().payloads("auth:changed"), std::vector<std::string>{"false"});
  EXPECT_EQ(app.call("sign_out"), "null");  // signed out already: still announced
  EXPECT_EQ(app.events().count("auth:changed"), 2u);
}

// A run as sign-out meets it: it holds the agent, notices its stop, and saves under the
// current account just before it lets go.
asio::awaitable<void> fake_run(std::shared_ptr<app::AppState> state,
                               std::shared_ptr<std::promise<void>> holding,
                               std::shared_ptr<std::optional<std::string>> saved_under) {
  auto stop = state->run_accepted();
  auto guard = co_await state->agent_lock().lock();
  state->running()->store(true);
  // Signalled only once the lock is held and the run is marked as running, so the test cannot sign
  // out too early.
  holding->set_value();
  co_await stop.token().wait();
  // Gives a sign-out that did not wait enough time to clear the account, in which case the next
  // line would record no account.
  co_await rt::sleep_real(50ms);
  *saved_under = data_dirs::current_account();
  state->run_returned(stop);
}

// The run is spawned detached, so the promise and the result are shared pointers that it owns
// together with the test.
TEST(Accounts, SignOutWaitsForTheRunToSaveUnderItsAccount) {
  test::AppHarness::Options options;
  options.account = "a@x.org";
  test::AppHarness app(options);
  auto holding = std::make_shared<std::promise<void>>();
  auto saved_under = std::make_shared<std::optional<std::string>>();
  auto run = fake_run(app.state().app, holding, saved_under);
  rt::spawn(rt::Runtime::global(), std::move(run));
  holding->get_future().wait();

  EXPECT_EQ(app.call("sign_out"), "null");
  EXPECT_EQ(*saved_under, "a@x.org");
  EXPECT_EQ(data_dirs::current_account(), std::nullopt);
  // The lock is free again because the run has ended and its guard is gone by the time sign-out
  // replies.
  EXPECT_FALSE(app.state().app->agent_lock().is_locked());
}

TEST(Accounts, SignOutGoesOnWhenTheRunDoesNotEndInTime) {
  test::AppHarness::Options options;
  options.account = "a@x.org";
  options.accounts.run_end_limit = 20ms;
  test::AppHarness app(options);
  // Held until the test ends, so the sign-out can only get past it through the 20 ms limit set
  // above.
  auto held = app.state().app->agent_lock().try_lock();  // a run that never lets go
  ASSERT_TRUE(held);
  EXPECT_EQ(app.call("sign_out"), "null");
  EXPECT_EQ(data_dirs::current_account(), std::nullopt);
}

// Both accounts get a conversation and a folder, and account a is current when the removal runs,
// so whatever is left of b shows that the deletion was limited to a.
TEST_F(AccountsTest, RemoveMyDataDeletesOnlyTheAccountsConversationsAndFolder) {
  ASSERT_EQ(app.call("set_active_account", R"({"accountId":"b@x.org"})"), "false");
  create("b's");
  ASSERT_EQ(app.call("set_active_account", R"({"accountId":"a@x.org"})"), "true");
  create("a's");
  write_file(account_dir("a@x.org") / "chrome-profile" / "Cookies", "x");
  write_file(account_dir("b@x.org") / "run-mode", "browser");

  EXPECT_EQ(app.call("remove_my_data"), "null");
  EXPECT_FALSE(fs::exists(account_dir("a@x.org")));
  EXPECT_TRUE(fs::exists(account_dir("b@x.org") / "run-mode"));
  // The database file has to survive, because it also holds the conversation of the other account.
  EXPECT_TRUE(fs::exists(data_dirs::app_data_dir() / storage::kDatabaseFileName));
  EXPECT_EQ(data_dirs::current_account(), std::nullopt);
  EXPECT_EQ(app.events().payloads("auth:changed"), std::vector<std::string>{"false"});

  // Replies false because the removal left no current account to replace. The empty list then
  // shows that a's conversation is gone, while b still has its one.
  ASSERT_EQ(app.call("set_active_account", R"({"accountId":"a@x.org"})"), "false");
  EXPECT_EQ(listed(app), 0u);
  ASSERT_EQ(app.call("set_active_account", R"({"accountId":"b@x.org"})"), "true");
  EXPECT_EQ(listed(app), 1u);
}

// Conversations are deleted before the folder and the sign-out, so a failure there leaves the
// folder and the current account as they were.
TEST(Accounts, RemoveMyDataStopsAtAFailedDeleteBeforeRemovingAnythingElse) {
  test::AppHarness::Options options;
  options.account = "a@x.org";
  options.open_database = false;
  test::AppHarness app(options);
  write_file(account_dir("a@x.org") / "permission-mode", "auto");

  EXPECT_EQ(app.call("remove_my_data"), "error: db not initialized");
  EXPECT_TRUE(fs::exists(account_dir("a@x.org") / "permission-mode"));
  EXPECT_EQ(data_dirs::current_account(), "a@x.org");
}

// The first call finds an account whose folder was never written, the second finds no account.
// Both succeed and both announce a sign-out, hence two events.
TEST(Accounts, RemoveMyDataWithoutFolderOrAccount) {
  test::AppHarness::Options options;
  options.account = "never-saved@x.org";
  test::AppHarness app(options);
  EXPECT_EQ(app.call("remove_my_data"), "null");
  EXPECT_EQ(data_dirs::current_account(), std::nullopt);
  EXPECT_TRUE(fs::exists(data_dirs::app_data_dir()));
  // No account: only a sign-out.
  EXPECT_EQ(app.call("remove_my_data"), "null");
  EXPECT_EQ(app.events().count("auth:changed"), 2u);
}

}  // namespace
