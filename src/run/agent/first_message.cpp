// The first user message of a run: what the model sees of the task and of the situation it
// starts in. Best effort throughout: a piece that cannot be had is left out.
#include <fmt/core.h>

#include "agent/run_driver.h"
#include "agent_events/events.h"
#include "core/log.h"
#include "core/text.h"
#include "data_dirs/account.h"
#include "pause/blocked_sites.h"
#include "rt/blocking.h"
#include "rt/time.h"
#include "run_context/apps.h"
#include "run_context/attachments.h"
#include "run_context/focus.h"
#include "run_context/session.h"

namespace agent {

namespace {

// The data must already be base64 text; nothing is encoded here.
api::ContentBlock jpeg_block(std::string data) {
  return api::ContentBlock::Image{api::ImageSource{"base64", "image/jpeg", std::move(data)}};
}

// "812.345ms", "1.5s": the largest unit in which the value is at least 1.
std::string elapsed_text(core::Clock::Duration d) {
  // 812345000 ns is below 1e9 but not below 1e6, so it is divided by 1e6 and gives "812.345ms".
  // Anything under a microsecond, zero included, stays in nanoseconds.
  double ns = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
  if (ns >= 1e9) return fmt::format("{}s", ns / 1e9);
  if (ns >= 1e6) return fmt::format("{}ms", ns / 1e6);
  if (ns >= 1e3) return fmt::format("{}µs", ns / 1e3);
  return fmt::format("{}ns", ns);
}

}  // namespace

// Content goes out in a fixed order: the screenshot, attached images, the instructions, one block
// of joined context, then the observation. The observation is made first all the same, because it
// decides whether a screenshot is needed.
asio::awaitable<api::Message> RunDriver::first_message() {
  std::optional<std::string> observation = co_await initial_observation();

  // The start screenshot, skipped when the observation already describes a rich screen.
  std::optional<std::string> screenshot = request_.context_screenshot;
  // A screenshot supplied with the request is used as it is, and none is taken in other modes.
  if (!screenshot && request_.mode == api::AgentMode::Computer) {
    bool rich = false;
    if (observation) {
      ui_tools::ObservationFacts facts = co_await parts_.element_tools->last_observation();
      // Three referenced elements with needs_screen false make the picture unnecessary; with two
      // it is still taken.
      rich = facts.has_snapshot && !facts.needs_screen && facts.referenced_elements >= 3;
    }
    if (!rich) {
      // The copied pointer keeps the desktop alive while the closure runs on the blocking pool.
      auto desktop = parts_.desktop;
      auto observe = [desktop] { return desktop->observe(); };
      auto shot = co_await rt::blocking(*agent_.runtime_, std::move(observe));
      if (shot) screenshot = std::move(*shot);
    }
  }

  api::Message message{"user", {}};
  // Checked again because the request may carry a screenshot in another mode, where it is left
  // out.
  if (request_.mode == api::AgentMode::Computer && screenshot) {
    message.content.push_back(jpeg_block(std::move(*screenshot)));
  }

  std::optional<std::string> attachment_text;
  if (!request_.attachments.empty()) {
    auto desktop = parts_.desktop;
    auto paths = request_.attachments;
    // If loading throws, neither images nor attachment text are added, and the message goes on
    // with the instructions.
    try {
      auto load = [desktop, paths] {
        return run_context::load_attachments(
            paths, [desktop](const std::string& path) { return desktop->read_image(path); });
      };
      auto loaded = co_await rt::blocking(*agent_.runtime_, std::move(load));
      for (auto& image : loaded.images) {
        core::log("agent", "Attached image {}", image.path);
        message.content.push_back(jpeg_block(std::move(image.data)));
      }
      attachment_text = std::move(loaded.text);
    } catch (const std::exception& e) {
      core::log("agent", "Attachments could not be read: {}", e.what());
    }
  }

  // The tags let the model tell spoken input from typed text.
  std::string instructions = voice_mode_
                                 ? "<voice_input>" + request_.instructions + "</voice_input>"
                                 : request_.instructions;
  message.content.push_back(api::ContentBlock::Text{std::move(instructions)});

  std::vector<std::string> parts;
  if (attachment_text) parts.push_back(std::move(*attachment_text));
  std::vector<std::string> context = co_await context_parts();
  for (auto& part : context)
    parts.push_back(std::move(part));
  if (!parts.empty()) {
    std::string joined;
    for (const auto& part : parts) {
      // Parts "A" and "B" become "A", a blank line, "B". The test is on the joined text, so an
      // empty first part leaves no leading gap.
      if (!joined.empty()) joined += "\n\n";
      joined += part;
    }
    message.content.push_back(api::ContentBlock::Text{std::move(joined)});
  }

  if (observation) message.content.push_back(api::ContentBlock::Text{std::move(*observation)});
  co_return message;
}

// Gives the text of the starting screen, or nothing when no browser is connected in browser mode,
// the time limit passes, or the snapshot has no referenced element.
asio::awaitable<std::optional<std::string>> RunDriver::initial_observation() {
  if (browser_mode()) {
    // The guard ends with this block, so the browser's mutex is free again before the observation
    // starts.
    auto guard = co_await parts_.browser->mutex.lock();
    if (!parts_.browser->client) co_return std::nullopt;
  }
  auto began = agent_.clock_->now();
  auto observing = parts_.element_tools->observe_initial(request_.mode);
  auto observed =
      co_await rt::with_timeout(parts_.limits.observation_timeout, std::move(observing));
  // The outer result is empty after a time-out, the inner one when the observation itself gave
  // nothing.
  if (!observed || !*observed) co_return std::nullopt;
  ui_tools::ObservationFacts facts = co_await parts_.element_tools->last_observation();
  // A lower bar than the three elements that replace a screenshot: in computer mode, a snapshot
  // with one or two sends both text and picture. The log line comes before the rejection, so
  // useless observations are recorded too.
  bool useful = facts.has_snapshot && facts.referenced_elements >= 1;
  core::log("ui", "initial observation in {} (useful={})",
            elapsed_text(agent_.clock_->now() - began), useful ? "true" : "false");
  if (!useful) co_return std::nullopt;
  co_return "Current UI (from ui_snapshot):\n" + (*observed)->text;
}

// Collects the context in the order the model reads it: focus, hints on mentioned apps, known
// blockers, session context. A failed focus or app query counts as no data, and the remaining
// parts are still gathered.
asio::awaitable<std::vector<std::string>> RunDriver::context_parts() {
  std::vector<std::string> parts;
  auto desktop = parts_.desktop;

  std::optional<computer::FocusContext> focus;
  try {
    auto read_focus = [desktop] { return desktop->focus_context(); };
    focus = co_await rt::blocking(*agent_.runtime_, std::move(read_focus));
  } catch (const std::exception&) {
  }
  // These are views into focus, which must stay alive until focus_block returns.
  std::optional<std::string_view> app_name, window_title;
  if (focus) {
    app_name = focus->app_name;
    if (focus->window_title) window_title = *focus->window_title;
  }
  // Called even without a focus, since the request's context refs are passed in as well.
  if (auto block = run_context::focus_block(app_name, window_title, request_.context_refs)) {
    parts.push_back(std::move(*block));
  }

  if (browser_mode()) {
    std::vector<std::string> names;
    try {
      auto list_apps = [desktop] { return desktop->running_app_names(); };
      names = co_await rt::blocking(*agent_.runtime_, std::move(list_apps));
    } catch (const std::exception&) {
    }
    auto apps = run_context::mentioned_apps(request_.instructions, names);
    // The notice goes out as an event, while the hint below goes into the model's message.
    if (auto notice = run_context::background_app_notice(apps))
      agent_events::emit_full(events_, "notice", *notice);
    if (auto hint = run_context::background_app_hint(apps, auto_mode_)) {
      parts.push_back(std::move(*hint));
    }
  }

  if (auto note = known_blockers_part()) parts.push_back(std::move(*note));

  // Only the first run of a conversation asks for this, which spares later ones a call that may
  // last until its time-out.
  if (new_conversation_) {
    std::optional<std::string> session = co_await session_context_part();
    if (session) parts.push_back(std::move(*session));
  }
  co_return parts;
}

// Picks the remembered sites that matter for these instructions. The note is both emitted as a
// notice and returned for the model; outside auto mode the model's copy gains a sentence about
// ask_user that the notice lacks.
std::optional<std::string> RunDriver::known_blockers_part() {
  auto sites = pauses::load_blocked_sites(data_dirs::scoped_dir() / pauses::kBlockedSitesFile);
  auto kept = pauses::blockers_for_task(sites, request_.instructions);
  auto note = pauses::known_blockers_note(kept, auto_mode_);
  if (!note) return std::nullopt;
  agent_events::emit_full(events_, "notice", *note);
  if (auto_mode_) return note;
  return *note + " Use ask_user with kind \"blocker\" if the check appears.";
}

// Two layers can fail: the race reports a time-out, the tool call its own error. Each is logged
// separately and gives no block, so a slow or failing backend delays the first message by a
// bounded time but does not end the run.
asio::awaitable<std::optional<std::string>> RunDriver::session_context_part() {
  core::Json args = core::Json::object();
  args["currentThreadId"] = conversation_.id;
  auto calling = thread_tools_->call(run_context::kSessionContextTool, args);
  auto called =
      co_await rt::with_timeout(parts_.limits.session_context_timeout, std::move(calling));
  if (!called) {
    core::log("agent", "Session context timed out");
    co_return std::nullopt;
  }
  if (!*called) {
    core::log("agent", "Session context unavailable: {}", called->error());
    co_return std::nullopt;
  }
  co_return run_context::session_context_block(**called);
}

}  // namespace agent
