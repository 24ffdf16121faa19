// Fakes for driving agent::Agent::run: a scripted model that streams its replies, a gate, a
// desktop, element tools, a shell and a workspace endpoint, all recording what they were asked.
#pragma once

#include <atomic>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agent/agent.h"
#include "marrowlight/marrowlight_tools.h"
#include "rt/channel.h"
#include "rt/stop.h"
#include "rt/time.h"

namespace test {

namespace asio = boost::asio;

inline api::ContentBlock text_block(std::string text) {
  return api::ContentBlock::Text{std::move(text)};
}
inline api::ContentBlock tool_use(std::string id, std::string name, core::Json input) {
  return api::ContentBlock::ToolUse{std::move(id), std::move(name), std::move(input)};
}

// Waits on a real timer until cancelled (a stop race lost).
inline asio::awaitable<void> hang() {
  // The sleep does end after an hour, so a test that forgets to cancel it is held up that long.
  const auto forever = std::chrono::hours(1);
  co_await rt::sleep_real(forever);
}

// What one model call does. ScriptedModel::send takes the parts in a fixed order: deltas, on_call,
// hang, error, blocks. A hanging reply therefore never gets to its error, and a reply with an
// error has its blocks ignored, though its deltas have already been streamed. That makes it
// possible to script a call that breaks off halfway.
struct ScriptedReply {
  std::vector<api::ContentBlock> blocks;
  std::optional<api::ApiError> error;
  // These pieces do not become part of the result, and the text in `blocks` is streamed in
  // addition to them.
  std::vector<std::string> deltas;  // streamed as text pieces first, before on_call
  std::function<void()> on_call;    // runs when the call starts
  bool hang = false;                // never answers (after on_call)
};

// The model: replies in script order; when the script is empty, `fallback(call index)`.
struct ModelScript {
  // Guards the members below. The script is held by shared_ptr, so a test can still add replies
  // and read requests after the model has been handed over.
  std::mutex mutex;
  std::deque<ScriptedReply> replies;
  // Runs with `mutex` held, so it must not call add() or calls(), which would lock it again.
  std::function<ScriptedReply(std::size_t)> fallback;
  std::vector<std::vector<api::Message>> requests;
  std::vector<bool> voice_flags;

  void add(ScriptedReply reply) {
    std::lock_guard lock(mutex);
    replies.push_back(std::move(reply));
  }
  // Counts calls as they start, so one that hangs or fails is included.
  std::size_t calls() {
    std::lock_guard lock(mutex);
    return requests.size();
  }
};

// Plays a ModelScript. Each call records its messages and voice flag, picks its reply under the
// lock, and then streams and returns that reply with the lock released, so on_call may use the
// script.
class ScriptedModel final : public api::ModelCaller {
 public:
  explicit ScriptedModel(std::shared_ptr<ModelScript> script) : script_(std::move(script)) {}

  asio::awaitable<std::expected<api::ApiResult, api::ApiError>> send(
      std::vector<api::Message> messages, rt::Sender<api::StreamEvent> events, api::AgentMode,
      bool voice_mode) override {
    ScriptedReply reply;
    {
      std::lock_guard lock(script_->mutex);
      // Read before the request is added, so the first call has index 0.
      std::size_t index = script_->requests.size();
      script_->requests.push_back(std::move(messages));
      script_->voice_flags.push_back(voice_mode);
      if (!script_->replies.empty()) {
        reply = std::move(script_->replies.front());
        script_->replies.pop_front();
      } else if (script_->fallback) {
        reply = script_->fallback(index);
      } else {
        // With neither a reply nor a fallback the model answers in plain text without a tool use,
        // so a run is not kept going by a script that has run out.
        reply.blocks = {text_block("Done.")};
      }
    }
    for (const auto& delta : reply.deltas)
      events.send(api::StreamEvent::TextDelta{delta});
    if (reply.on_call) reply.on_call();
    if (reply.hang) co_await hang();
    // A failed call sends no MessageStop.
    if (reply.error) co_return std::unexpected(*reply.error);
    for (const auto& block : reply.blocks) {
      // A text block is streamed as one piece. For a tool use only the name is announced; its id
      // and input reach the caller through the result alone.
      if (auto* text = block.get_if<api::ContentBlock::Text>()) {
        events.send(api::StreamEvent::TextDelta{text->text});
      } else if (auto* use = block.get_if<api::ContentBlock::ToolUse>()) {
        events.send(api::StreamEvent::ToolStart{use->name});
      }
    }
    events.send(api::StreamEvent::MessageStop{});
    api::ApiResult result;
    // Moving the blocks has to wait until the loop above has read them.
    result.blocks = std::move(reply.blocks);
    // The same usage for every successful reply, so totals over several calls can be worked out in
    // advance.
    result.token_usage = api::Usage{100, 20, 0, 0};
    co_return result;
  }

 private:
  std::shared_ptr<ModelScript> script_;
};

// Stands in for both the policy and the user. gate() lets a tool through unless its name is in
// `asks`, and request() then answers from the queue. The two counters tell how many cards were
// opened and how many were abandoned while open.
class FakeGate final : public approvals::ToolGate {
 public:
  bool auto_flag = false;
  std::set<std::string> asks;  // tool names the gate asks about
  // Answers to approval requests in order: true approve, false deny, none: the user presses
  // stop while the card is open.
  std::deque<std::optional<bool>> answers;
  // Must be set before an empty answer is queued: calling an unset std::function throws.
  std::function<void()> press_stop;
  // Atomic, so that a test can read the counts while a run is going on in another thread.
  std::atomic<int> requests{0};
  std::atomic<int> withdrawn{0};

  bool auto_mode() const override { return auto_flag; }
  asio::awaitable<approvals::GateVerdict> gate(std::string_view name, const core::Json&,
                                               const tool_policy::Classified&) override {
    co_return approvals::GateVerdict{!asks.contains(std::string(name)), 1};
  }
  // Ids follow the request count, so the first card is "approval-1". The request event goes out
  // before the answer is looked up; the resolved event follows for an approval and a denial alike.
  asio::awaitable<bool> request(bridge::EventSink& events, std::string_view, const core::Json&,
                                const tool_policy::Classified&, approvals::GateVerdict) override {
    // The request's own events, as the approvals service sends them around the wait.
    const std::string id = "approval-" + std::to_string(++requests);
    (void)events.emit("agent:approval-request", core::Json{{"id", id}});
    // An empty queue approves, so a test needs to queue answers only for a denial, a stop or a
    // particular order.
    std::optional<bool> answer = answers.empty() ? std::optional<bool>(true) : answers.front();
    if (!answers.empty()) answers.pop_front();
    if (!answer) {
      // Counts through its destructor, because a cancelled wait never reaches the code after it.
      // The count goes up when the coroutine is unwound or destroyed, and no resolved event is
      // sent in that case.
      struct Withdraw {
        std::atomic<int>& count;
        ~Withdraw() { ++count; }
      } withdraw{withdrawn};
      // The stop is made before the wait begins, so it is this stop that has to end the wait.
      press_stop();
      co_await hang();
    }
    (void)events.emit("agent:approval-resolved", id);
    co_return *answer;
  }
};

// Records each command and echoes it back: "ls" gives "ran ls" with 0 as the second member. The
// stop token is ignored, so a stop does not cut a command short.
class FakeShell final : public bash::Shell {
 public:
  std::mutex mutex;
  std::vector<std::string> commands;
  int restarts = 0;
  std::function<void()> on_execute;

  asio::awaitable<std::expected<bash::ShellOutput, std::string>> execute(std::string command,
                                                                         rt::StopToken) override {
    {
      std::lock_guard lock(mutex);
      commands.push_back(command);
    }
    // Called after the command is recorded and outside the lock, so the hook can look at
    // `commands` itself.
    if (on_execute) on_execute();
    // Only the start of the command is compared: "rm a" is refused, "ls; rm a" is not. A refused
    // command has still been recorded and has still run the hook.
    if (command.starts_with("rm ")) co_return std::unexpected("Command blocked: deletes files");
    co_return bash::ShellOutput{"ran " + command, 0};
  }
  void restart() override { ++restarts; }
};

// A desktop whose answers are plain members set by the test. The frame on screen has its own
// mutex, because show() may change it while a capture is running in another thread.
class FakeDesktop final : public computer::Desktop {
 public:
  std::optional<computer::FocusContext> focus;
  std::vector<std::string> apps;
  std::mutex screen_mutex;
  std::string screen_now = "U0NSRUVO";

  std::function<void()> on_open;  // runs inside open(), before it answers

  std::expected<void, computer::ComputerFailure> open() override {
    if (on_open) on_open();
    return {};
  }
  // What the screen shows; a capture may be made slow to tell when it was taken.
  std::string screen() {
    std::lock_guard lock(screen_mutex);
    return screen_now;
  }
  void show(std::string frame) {
    std::lock_guard lock(screen_mutex);
    screen_now = std::move(frame);
  }
  // Set it before the run starts: observe() reads it without a lock.
  std::chrono::milliseconds capture_delay{0};

  std::expected<std::string, std::string> observe() override {
    // The wait comes before the frame is read, so a capture returns what is shown at its end. With
    // a delay of 50 ms, a show() made after 20 ms is already in the result.
    std::this_thread::sleep_for(capture_delay);
    return screen();
  }
  std::optional<computer::FocusContext> focus_context() override { return focus; }
  std::vector<std::string> running_app_names() override { return apps; }
  std::expected<computer::ViewedImage, std::string> view_image(const core::Json&) override {
    return computer::ViewedImage{"Image 10x10", "SU1H"};
  }
  std::expected<std::string, std::string> read_image(const std::string& path) override {
    // The path stays visible in the result, so a test can tell which file an image came from.
    // Together with the prefix of shrink_jpeg, a file that is read and then shrunk shows up as
    // "small:IMG:" and its path.
    return "IMG:" + path;
  }
  std::optional<std::string> shrink_jpeg(const std::string& base64, int, int,
                                         std::size_t) override {
    return "small:" + base64;
  }
};

// Gives every element call the same text, whatever the tool or its input, and never any labels.
class FakeElementTools final : public ui_tools::ElementTools {
 public:
  std::string output_text = "Clicked.";
  // While this is unset, observe_initial() fails with "no target"; set it to give a run a first
  // observation.
  std::optional<std::string> initial_text;
  ui_tools::ObservationFacts facts;

  asio::awaitable<ui_tools::UiToolOutput> call(std::string_view, const core::Json&,
                                               api::AgentMode) override {
    co_return ui_tools::UiToolOutput{output_text, std::nullopt};
  }
  asio::awaitable<ui_tools::LabelsMap> target_labels(const ui_snapshot::UiRequest&,
                                                     api::AgentMode) override {
    co_return ui_tools::LabelsMap{};
  }
  asio::awaitable<std::expected<ui_tools::UiToolOutput, std::string>> observe_initial(
      api::AgentMode) override {
    if (!initial_text) co_return std::unexpected(std::string("no target"));
    co_return ui_tools::UiToolOutput{*initial_text, std::nullopt};
  }
  asio::awaitable<ui_tools::ObservationFacts> last_observation() override { co_return facts; }
};

// The agent's browser as a run sees it: every session call is written to `calls` ("<name>
// <call>"), and the answers of ensure_agent_window and set_window_visible are set per session.
struct BrowserCalls {
  std::mutex mutex;
  std::vector<std::string> calls;
  void add(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
  // Empties the list as it returns it, so each call yields only what has happened since the one
  // before and a test can check a run phase by phase.
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return std::exchange(calls, {});
  }
};

class FakeBrowserSession final : public browser::BrowserSession {
 public:
  FakeBrowserSession(std::shared_ptr<BrowserCalls> calls, std::string name)
      : calls_(std::move(calls)), name_(std::move(name)) {}

  // A default-made expected<void> is a success, so a session works until a test stores an error
  // here or in `hide_answer`.
  std::expected<void, std::string> ensure_answer;
  std::expected<void, std::string> hide_answer;
  std::optional<std::string> window = "W";

  asio::awaitable<std::expected<void, std::string>> ensure_agent_window() override {
    calls_->add(name_ + " ensure_agent_window");
    co_return ensure_answer;
  }
  asio::awaitable<std::expected<void, std::string>> set_window_visible(bool visible) override {
    calls_->add(name_ + " set_window_visible " + (visible ? "true" : "false"));
    // `hide_answer` applies to hiding only; making the window visible always succeeds.
    co_return visible ? std::expected<void, std::string>() : hide_answer;
  }
  asio::awaitable<void> begin_task() override {
    calls_->add(name_ + " begin_task");
    co_return;
  }
  asio::awaitable<std::expected<std::size_t, std::string>> end_task() override {
    calls_->add(name_ + " end_task");
    co_return std::size_t{0};
  }
  bool is_own_chrome() const override { return true; }
  std::optional<std::string> background_window_id() const override { return window; }
  asio::awaitable<std::expected<std::string, std::string>> execute_tool(
      std::string_view, const core::Json&) override {
    co_return std::string("done");
  }
  asio::awaitable<std::optional<std::string>> failure_frame() override { co_return std::nullopt; }

 private:
  std::shared_ptr<BrowserCalls> calls_;
  std::string name_;
};

// Hands out the sessions queued in `next`, writing "connect <window id or none>" to `calls`.
class FakeBrowserConnector final : public browser::BrowserConnector {
 public:
  explicit FakeBrowserConnector(std::shared_ptr<BrowserCalls> calls) : calls_(std::move(calls)) {}
  // Used from the front, one session per connect(); with none left, connecting fails with "no
  // browser".
  std::deque<std::unique_ptr<FakeBrowserSession>> next;

  asio::awaitable<std::expected<std::unique_ptr<browser::BrowserSession>, std::string>> connect(
      std::optional<std::string> window) override {
    // Written before the queue is checked, so a failed attempt to connect also appears in the
    // record.
    calls_->add("connect " + window.value_or("none"));
    if (next.empty()) co_return std::unexpected(std::string("no browser"));
    // Ownership passes to the run through the base pointer. A test that wants to change a session
    // later has to keep a raw pointer to it from before it was queued, and use that only while the
    // run still holds the session.
    std::unique_ptr<browser::BrowserSession> session = std::move(next.front());
    next.pop_front();
    co_return session;
  }

 private:
  std::shared_ptr<BrowserCalls> calls_;
};

// The workspace endpoint: tools/list gives `tools`; tools/call answers from `results` by tool
// name (text content), or hangs for `hanging` tools.
struct FakeWorkspace {
  std::mutex mutex;
  // Listed by name only. A call is not checked against this list, so it limits what is announced
  // and not what is answered.
  std::vector<std::string> tools{"get_session_context", "list_tasks", "create_task"};
  std::map<std::string, std::string> results;
  std::set<std::string> hanging;
  std::vector<core::Json> calls;  // params of every tools/call

  // The callable captures `this`, so the workspace must outlive the tool set that uses it.
  marrowlight::RpcPost post() {
    return [this](const core::Json& body, std::chrono::steady_clock::duration,
                  const marrowlight::RpcHeaders&)
               -> asio::awaitable<std::expected<core::Json, marrowlight::RpcFailure>> {
      std::string method = body.value("method", "");
      if (method == "tools/list") {
        core::Json list = core::Json::array();
        for (const auto& name : tools)
          list.push_back({{"name", name}});
        // The request's id is sent back because a reply carrying a different id is refused by the
        // tool set.
        co_return core::Json{{"id", body["id"]}, {"result", {{"tools", list}}}};
      }
      // Any method other than tools/list is handled as a tool call.
      std::string name = body["params"].value("name", "");
      std::string text;
      bool hangs = false;
      {
        std::lock_guard lock(mutex);
        // Recorded before a possible hang, so called_names() also shows a call that never
        // returned.
        calls.push_back(body["params"]);
        hangs = hanging.contains(name);
        // Looked up with contains() first, since operator[] would add an entry for an unknown
        // name. A tool without a result answers "ok".
        text = results.contains(name) ? results[name] : "ok";
      }
      // Waits only after the lock has been released; otherwise called_names() and other calls
      // would block for as long as this one hangs.
      if (hangs) co_await hang();
      core::Json content = core::Json::array();
      content.push_back({{"type", "text"}, {"text", text}});
      co_return core::Json{{"id", body["id"]}, {"result", {{"content", content}}}};
    };
  }
  std::vector<std::string> called_names() {
    std::lock_guard lock(mutex);
    std::vector<std::string> names;
    for (const auto& c : calls)
      names.push_back(c.value("name", ""));
    return names;
  }
};

}  // namespace test
