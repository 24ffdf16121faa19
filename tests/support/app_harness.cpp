/*
 * Builds the program's services inside the test process and runs its commands by name. The
 * constructor works in order of need: account, data folder and database, then the managed state,
 * then the agent that shares parts of it, and last the command registry. invoke() parses the
 * arguments, dispatches on the global runtime and blocks the calling thread on a future until the
 * reply comes; call() turns that reply into text. The current account lives outside the harness,
 * so both constructor and destructor reset it.
 */
#include "support/app_harness.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/dispatch.h"
#include "data_dirs/account.h"
#include "data_dirs/paths.h"
#include "rt/runtime.h"
#include "storage/database.h"

namespace test {
namespace {

// A sign-in browser that never opens anything.
class NoOpener final : public platform::Opener {
 public:
  core::Result<void> open_url(std::string_view) override {
    return std::unexpected(core::Error("no browser in tests"));
  }
  core::Result<void> open_path(const std::filesystem::path&) override {
    return std::unexpected(core::Error("no browser in tests"));
  }
};

}  // namespace

std::string reply_text(const bridge::CommandReply& reply) {
  return reply ? core::to_json_text(*reply) : "error: " + reply.error();
}

AppHarness::AppHarness() : AppHarness(Options{}) {}

AppHarness::AppHarness(Options options) : events_(std::make_shared<RecordingEventSink>()) {
  // Comes before any folder is asked for, so that a harness without an account starts with none,
  // whatever an earlier test left set.
  data_dirs::testing::forget_current_account();
  if (options.account) data_dirs::set_current_account(options.account);
  const auto data = data_dirs::app_data_dir();
  std::filesystem::create_directories(data);
  std::shared_ptr<storage::Database> database;
  if (options.open_database) {
    auto db =
        storage::Database::open(data / storage::kDatabaseFileName, data_dirs::current_account);
    // When this throws, the destructor does not run; the next harness clears the account in its
    // constructor.
    if (!db) throw std::runtime_error(db.error().display());
    database = *db;
  }

  auto& state = services_.state;
  // Null when open_database is false, and the agent below then gets the same null pointer.
  state.database = database;
  state.app = std::make_shared<app::AppState>(std::make_shared<std::atomic<bool>>(false));
  state.backend =
      std::make_shared<backend::Backend>(options.backend_url, data / backend::kSessionFileName);
  if (options.token) (void)state.backend->store_token(*options.token);
  state.permission_mode = options.permission_mode;
  state.inbox = std::make_shared<inbox::InboxState>();
  state.run_mode = std::make_shared<run_mode::RunModeSetting>();
  state.run_mode->rescope(data_dirs::scoped_dir());
  state.dictation_settings = dictation_settings::DictationSettings::load(
      data_dirs::scoped_dir() / dictation_settings::kSettingsFileName);
  // The callback holds its own reference to the settings, so it does not depend on this
  // constructor's locals. It ignores its second argument.
  state.dictation = [settings = state.dictation_settings](const std::filesystem::path& dir, bool) {
    settings->rescope(dir / dictation_settings::kSettingsFileName);
  };
  // The bar's deferred saves happen at once: the harness has no window to drag.
  state.floating_bar = floating_bar::FloatingBar::load(
      data / floating_bar::kSettingsFileName,
      [](std::chrono::milliseconds, std::function<void()> task) { task(); });

  // The speech sessions as start-up makes them, on a computer without a microphone.
  voice::SessionServices speech;
  speech.microphone = platform::unavailable_microphone();
  state.voice =
      std::make_shared<voice_cmd::VoiceState>(std::make_shared<voice::VoiceSession>(speech));
  state.global_dictation = std::make_shared<voice_cmd::GlobalDictationState>(
      std::make_shared<voice::DictationSession>(speech));
  state.ptt =
      std::make_shared<voice_cmd::PttState>(std::make_shared<voice::PushToTalkSession>(speech));

  agent::AgentParts parts;
  // The test's function runs first, so a backend, database or running flag it sets is overwritten
  // by the next three lines. The agent thus shares these with the managed state.
  if (options.agent_parts) options.agent_parts(parts);
  parts.backend = state.backend;
  parts.database = state.database;
  parts.running = state.app->running();
  services_.agent = std::make_shared<agent::Agent>(std::move(parts));
  services_.events = events_;
  services_.opener = std::make_shared<NoOpener>();
  services_.accounts = options.accounts;
  // Comes last because it is given services_, which has to hold the agent, events, opener and
  // accounts by now.
  commands_ = app::build_command_surface(services_);
}

AppHarness::~AppHarness() {
  // A run still finishing (its last events sent, its save flushed) keeps the home in use.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls every 2 ms and gives up after 10 s, so that a stuck run cannot hang the test program.
  // home_ is the first member and so is destroyed last, after the services that use it.
  while (services_.state.app->agent_lock().is_locked() &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  data_dirs::testing::forget_current_account();
}

bridge::CommandReply AppHarness::invoke(std::string name, std::string_view args_json) {
  auto args = core::parse_json(args_json);
  if (!args) {
    // ADD_FAILURE marks the test as failed but does not stop it, so the caller still needs a reply
    // to go on with.
    ADD_FAILURE() << "arguments are not JSON: " << args_json;
    return std::unexpected(std::string("bad test arguments"));
  }
  // The counter and the promise are shared with the callback because it can outlive this call: a
  // reply that comes after the time limit still finds both alive.
  auto replies = std::make_shared<std::atomic<int>>(0);
  auto promise = std::make_shared<std::promise<bridge::CommandReply>>();
  auto future = promise->get_future();
  const bool known =
      app::dispatch_command(*commands_, rt::Runtime::global(), name, std::move(*args),
                            [replies, promise](bridge::CommandReply reply) {
                              // A second set_value would throw, so only the first answer is kept.
                              // With two answers the first sees 0 and sets the promise, the second
                              // sees 1 and is dropped, and the count ends at 2.
                              if (replies->fetch_add(1) == 0) promise->set_value(std::move(reply));
                            });
  if (!known) return std::unexpected(bridge::command_not_found(name));
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << name << " did not answer";
    return std::unexpected(std::string("no reply"));
  }
  auto reply = future.get();
  EXPECT_EQ(replies->load(), 1) << name << " answered more than once";
  return reply;
}

std::string AppHarness::call(std::string name, std::string_view args_json) {
  return reply_text(invoke(std::move(name), args_json));
}

}  // namespace test
