// The start of a run: sign-in check, computer control, workspace tools and model client, the
// conversation, the running marker, the first events and the agent's Chrome in background mode.
#include <fmt/core.h>

#include "agent/run_driver.h"
#include "agent_events/events.h"
#include "core/codec.h"
#include "core/log.h"
#include "data_dirs/account.h"
#include "rt/time.h"
#include "run_report/interrupted_run.h"
#include "storage/database.h"

namespace agent {

namespace {

// Saves under the account the run started with; a database the program could not open fails
// the save, and the run goes on.
core::Result<void> save_for(const std::shared_ptr<storage::Database>& database,
                            const std::optional<std::string>& account,
                            const storage::Conversation& conversation) {
  // The error from an unusable database is returned like a failed write, so callers have one
  // failure path to handle.
  auto db = storage::usable(database);
  if (!db) return std::unexpected(db.error());
  return (*db)->save_for(account, conversation);
}

// Formats an optional for the log: an id of abc gives Some("abc") and an absent one gives None.
// Quotes inside the value are not escaped.
std::string debug_option(const std::optional<std::string>& value) {
  return value ? fmt::format("Some(\"{}\")", *value) : std::string("None");
}

inline constexpr std::string_view kOwnChromeNotice =
    "Working in Marrowlight's own Chrome window. When a site needs you to sign in, I'll pause and "
    "show you the window so you can sign in once; it stays signed in for later tasks.";

}  // namespace

// Only a failure in start() reaches the caller as an error, and then neither loop() nor finish()
// runs. That is why start() emits the run-ended event itself on each of its error returns. Once
// start() succeeds the result is success, however the loop ends.
asio::awaitable<std::expected<void, AgentError>> RunDriver::run() {
  auto started = co_await start();
  if (!started) co_return started;
  co_await loop();
  co_await finish();
  co_return std::expected<void, AgentError>();
}

asio::awaitable<std::expected<void, AgentError>> RunDriver::start() {
  // Instructions are clinical text: only their length goes to the log.
  core::log("agent",
            "run() starting with: {} chars of instructions (model: {}, mode: {}, history: {} msgs, "
            "screenshot: {}, conv: {})",
            request_.instructions.size(), request_.model, api::diagnostic_name(request_.mode),
            request_.history.size(), request_.context_screenshot ? "true" : "false",
            debug_option(request_.conversation_id));

  // A missing backend counts as signed out. This return and the computer one below come before the
  // running flag is raised, so neither has to lower it.
  if (!parts_.backend || !parts_.backend->is_signed_in()) {
    agent_events::emit_run_ended_early(events_, request_.conversation_id, "not_signed_in");
    co_return std::unexpected(AgentError{AgentError::NotSignedIn{}});
  }

  // Computer control is opened before anything is loaded or saved, so a failure here leaves no
  // conversation or marker behind. The log gets the debug text and the front end the display text.
  if (request_.mode == api::AgentMode::Computer) {
    core::log("agent", "Initializing computer control...");
    auto opened = parts_.desktop->open();
    if (!opened) {
      core::log("agent", "Computer control failed: {}", opened.error().debug);
      agent_events::emit_full(events_, "error", "Computer init failed: " + opened.error().display);
      agent_events::emit_run_ended_early(events_, request_.conversation_id, "computer_unavailable");
      co_return std::unexpected(AgentError{AgentError::Computer{opened.error()}});
    }
    agent_.computer_open_ = true;
  }

  // The store has to come before the stop check below. With the check first, a stop arriving
  // between the two would have its cleared flag overwritten with true.
  parts_.running->store(true, std::memory_order_release);
  // A stop that came before the flag was raised cleared it already: clear it again, so the flag
  // never says running after a stop (the run ends at its next look at the stop).
  if (stop_.stop_requested()) parts_.running->store(false, std::memory_order_release);
  auto_mode_ = parts_.gate->auto_mode();

  // Order matters: the tools are loaded before their definitions are handed to the model client,
  // and they are moved into thread_tools_ only after that, once the conversation id is known.
  marrowlight::MarrowlightTools tools = parts_.workspace_factory();
  co_await tools.load();
  model_ = parts_.model_factory(request_.model, auto_mode_, tools.model_tools());

  // The account is read once, and both the save below and the background saver use this copy, so
  // an account change during the run does not redirect its saves.
  account_ = data_dirs::current_account();
  open_conversation();

  // Voice mode comes from either the request or the stored conversation. The conversation's flag
  // is only ever raised here, so a later request without voice still runs with it.
  voice_mode_ = request_.voice_mode || conversation_.voice_mode;
  if (request_.voice_mode) conversation_.voice_mode = true;

  // An outcome left by an earlier run is cleared and saved before this run begins, so the stored
  // conversation does not keep showing it. A failed save is logged and the run continues with the
  // outcome cleared in memory.
  if (conversation_.run_outcome) {
    conversation_.run_outcome.reset();
    if (auto saved = save_for(parts_.database, account_, conversation_); !saved) {
      core::log("agent", "Could not clear the previous run outcome: {}", saved.error().display());
    }
  }

  // This has to be read before the first message is added below, after which the conversation is
  // never empty.
  new_conversation_ = conversation_.messages.empty();
  thread_tools_.emplace(std::move(tools).for_thread(conversation_.id));

  mark_running();

  (void)events_.emit("agent:conversation_id", core::Json(conversation_.id));
  (void)events_.emit("agent:voice_mode", voice_mode_);

  if (voice_mode_) speech_ = parts_.speech_factory();

  agent_events::emit_full(
      events_, "started", "Agent started",
      agent_events::UpdateExtras{.mode = std::string(api::mode_text(request_.mode))});
  (void)events_.emit("agent:started", core::Json(nullptr));
  if (request_.mode == api::AgentMode::Computer)
    (void)events_.emit("border:show", core::Json(nullptr));

  co_await rt::sleep(*agent_.clock_, parts_.limits.user_message_delay);
  agent_events::emit_full(events_, "user_message", request_.instructions,
                          agent_events::UpdateExtras{.screenshot = request_.context_screenshot});
  core::log("agent", "Emitted started + user_message events");

  // Stored messages win over the history sent with the request. With 4 stored and 6 sent,
  // messages_ starts with the 4 stored ones. The sent history is used only for an empty
  // conversation, and it goes to messages_ alone, not into conversation_.
  if (!conversation_.messages.empty()) {
    core::log("agent", "Using {} messages from DB conversation", conversation_.messages.size());
    messages_ = conversation_.messages;
  } else {
    for (const auto& entry : request_.history) {
      messages_.push_back(api::Message{entry.role, {api::ContentBlock::Text{entry.content}}});
    }
  }

  api::Message first = co_await first_message();
  // Copied here and moved on the next line; swapping the two would push a moved-from message.
  messages_.push_back(first);
  conversation_.add_message(std::move(first), *agent_.clock_);

  // A stop or a failed connection in here does not make start() fail. It lowers keep_going_, and
  // the saver is still created below, so the run goes on to finish().
  if (browser_mode()) {
    co_await prepare_background_browser();
  }

  ledger_.emplace(auto_mode_);
  // The saved callback holds a plain pointer to the sink, which must outlive the saver. The save
  // callback instead owns copies of the database pointer and the account.
  auto* events = &events_;
  saver_.emplace(storage::ConversationSaver::spawn(
      *agent_.runtime_,
      [database = parts_.database, account = account_](const storage::Conversation& c) {
        return save_for(database, account, c);
      },
      [events](const storage::Conversation& saved) {
        (void)events->emit("agent:conversation_saved", core::Json(saved.id));
      },
      *agent_.clock_));

  // Taken last, so the setup above does not count towards the loop's time.
  loop_start_ = agent_.clock_->now();
  core::log("agent", "Starting agent loop");
  co_return std::expected<void, AgentError>();
}

// Fills conversation_ in every case: no id, an unusable database, a load error and an unknown id
// all end in a new conversation. A new one gets its own uuid, so the requested id is not reused
// and later events carry the new id.
void RunDriver::open_conversation() {
  std::string mode(api::mode_text(request_.mode));
  auto fresh = [&] {
    return storage::Conversation::create(core::uuid_v4(),
                                         std::string(storage::kNewConversationTitle),
                                         request_.model, mode, *agent_.clock_);
  };
  if (!request_.conversation_id) {
    conversation_ = fresh();
    return;
  }
  const std::string& id = *request_.conversation_id;
  auto database = storage::usable(parts_.database);
  // The outer result tells whether the load worked and the inner optional whether the conversation
  // exists. An unusable database is folded into the outer error.
  core::Result<std::optional<storage::Conversation>> loaded =
      database ? (*database)->load(id) : std::unexpected(database.error());
  if (!loaded) {
    core::log("agent", "Failed to load conversation {}: {}, creating new", id,
              loaded.error().display());
    conversation_ = fresh();
  } else if (!*loaded) {
    core::log("agent", "Conversation {} not found, creating new", id);
    conversation_ = fresh();
  } else {
    core::log("agent", "Loaded existing conversation: {}", id);
    conversation_ = std::move(**loaded);
  }
}

// Needs open_conversation() to have run, since the marker records that conversation's id and
// title.
void RunDriver::mark_running() {
  marker_path_ = run_report::running_marker_path();
  run_report::mark_running(marker_path_, {conversation_.id, conversation_.title});
}

asio::awaitable<void> RunDriver::prepare_background_browser() {
  browser::BrowserSlot& slot = *parts_.browser;
  // The slot stays locked until this coroutine returns, including while it connects, so another
  // holder of the mutex cannot see or replace a half-prepared session.
  auto guard = co_await slot.mutex.lock();
  std::optional<std::string> window_id;
  if (slot.client) {
    // Read before the check, because a failed check drops the client. The id is then passed to the
    // new connection so it can look for the same window.
    window_id = slot.client->background_window_id();
    auto ensured = co_await slot.client->ensure_agent_window();
    if (!ensured) {
      core::log("agent", "Cached browser session is gone ({}), reconnecting", ensured.error());
      slot.client.reset();
    } else {
      co_await hide_and_begin(*slot.client);
      co_return;
    }
  }
  core::log("agent", "Connecting to the background browser...");
  auto connecting = parts_.browser_connector->connect(window_id);
  auto connected = co_await unless_stopped(std::move(connecting));
  // An empty outer result means the stop won the race. No pending end or error detail is set here,
  // unlike for the failed connection below.
  if (!connected) {
    keep_going_ = false;
    co_return;
  }
  if (!*connected) {
    core::log("agent", "Background browser unavailable: {}", connected->error());
    pending_end_ = {run_report::RunOutcome::Error, std::string("browser_unavailable")};
    error_detail_ = connected->error();
    keep_going_ = false;
    co_return;
  }
  std::unique_ptr<browser::BrowserSession> client = std::move(**connected);
  if (client->is_own_chrome())
    agent_events::emit_full(events_, "notice", std::string(kOwnChromeNotice));
  // A new connection may have found the remembered window as the user last left it, shown.
  co_await hide_and_begin(*client);
  // The slot is filled last. If hiding the window or beginning the task throws, the local pointer
  // drops the connection and the slot stays empty.
  slot.client = std::move(client);
}

// Shared by the reused and the new session. A window that cannot be hidden is only logged, and the
// task begins anyway.
asio::awaitable<void> RunDriver::hide_and_begin(browser::BrowserSession& client) {
  auto hidden = co_await client.set_window_visible(false);
  if (!hidden) core::log("agent", "Could not minimize the agent window: {}", hidden.error());
  co_await client.begin_task();
}

}  // namespace agent
