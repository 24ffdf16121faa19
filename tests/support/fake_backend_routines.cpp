/*
 * Imitates a run queue with its routines on top of a `FakeBackend`. `queue_run` appends a run, a
 * poll or a claim takes it through `State::take`, and the client's PATCH merges its progress into
 * the stored run. Runs and routines live in the shared `State` under its mutex. `reports()` and
 * `polls()` are instead worked out from the backend's own request log, so they show what was sent
 * and not what was stored.
 */
#include "support/fake_backend_routines.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

namespace test {
namespace {

namespace asio = boost::asio;

constexpr std::string_view kRuns = "/api/computer/runs";
constexpr std::string_view kRoutines = "/api/computer/routines";
// How often a held poll looks at the queue.
constexpr auto kPollLook = std::chrono::milliseconds(10);

Reply json_reply(const core::Json& body, int status = 200) {
  return Reply{.status = status,
               .headers = {{"Content-Type", "application/json"}},
               .body = core::to_json_text(body)};
}

// For "a%2Fb" the "2F" becomes '/', and `i` skips both digits, giving "a/b". A '%' with fewer than
// two characters after it is copied as it is, and '+' is not turned into a space.
std::string decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Escapes '/' too, so an id stays one path segment: '/' is 0x2F, whose high half gives '2' and low
// half 'F', hence "%2F".
std::string encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because `isalnum` is undefined for negative values and the shift below must index
  // within `kHex`.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The value of `name` in the target's query, decoded; empty when absent.
std::string query_value(std::string_view target, std::string_view name) {
  auto at = target.find('?');
  if (at == std::string_view::npos) return {};
  std::string_view query = target.substr(at + 1);
  // Takes one pair per round, and the first match wins. For "wait=5&hold=a" and the name "hold",
  // the first round drops "wait=5&" and the second returns "a".
  while (!query.empty()) {
    auto end = query.find('&');
    std::string_view pair = query.substr(0, end);
    auto equals = pair.find('=');
    if (pair.substr(0, equals) == name)
      return equals == std::string_view::npos ? std::string() : decode(pair.substr(equals + 1));
    // Needed before the step forward: `npos + 1` wraps to 0, which would remove nothing and loop
    // forever.
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return {};
}

}  // namespace

struct FakeRoutines::State {
  mutable std::mutex mutex;
  // Signalled by the PATCH handler of a run and waited on in `wait_for_reports`.
  mutable std::condition_variable changed;
  std::vector<core::Json> runs;  // in queue order
  std::map<std::string, core::Json> routines;
  std::int64_t now = 1'772'461'800'000;  // the backend's clock: 2026-03-02 14:30 UTC

  // The first queued run whose origin is not held back, now claimed.
  std::optional<core::Json> take(const std::vector<std::string>& hold) {
    // Finding and claiming happen under one lock, so two polls cannot get the same run.
    std::lock_guard lock(mutex);
    for (auto& run : runs) {
      if (run["status"] != "queued") continue;
      // A missing or non-string origin counts as empty, and a run without an origin is not held
      // back by any list.
      const std::string origin = run.value("origin", core::Json(nullptr)).is_string()
                                     ? run["origin"].get<std::string>()
                                     : std::string();
      if (!origin.empty() && std::ranges::find(hold, origin) != hold.end()) continue;
      run["status"] = "claimed";
      // The copy is made after the change, so the client sees the run as "claimed".
      return run;
    }
    return std::nullopt;
  }
};

// `backend_` is a reference that the later methods use, so the backend must outlive this object.
FakeRoutines::FakeRoutines(FakeBackend& backend)
    : backend_(backend), state_(std::make_shared<State>()) {
  auto state = state_;
  backend_.on_async("GET", std::string(kRuns) + "/next",
                    [state](RecordedRequest request) -> asio::awaitable<Reply> {
                      const std::string wait_text = query_value(request.target, "wait");
                      // Whole seconds; without the parameter the deadline is now, and the poll
                      // looks once.
                      const auto wait =
                          std::chrono::seconds(wait_text.empty() ? 0 : std::stoi(wait_text));
                      std::vector<std::string> hold;
                      const std::string hold_text = query_value(request.target, "hold");
                      std::string_view held = hold_text;
                      // Splits at commas, so "a,b" holds back the origins "a" and "b".
                      while (!held.empty()) {
                        auto comma = held.find(',');
                        hold.emplace_back(held.substr(0, comma));
                        if (comma == std::string_view::npos) break;
                        held.remove_prefix(comma + 1);
                      }
                      const auto deadline = std::chrono::steady_clock::now() + wait;
                      asio::steady_timer timer(co_await asio::this_coro::executor);
                      // Looks before checking the deadline, so a run already queued is returned
                      // even with no wait. The timer suspends the coroutine and leaves the io
                      // thread free for other connections; the state's mutex is held inside `take`
                      // and not across the wait. With wait=1 that makes at most about 100 looks.
                      for (;;) {
                        if (auto run = state->take(hold)) co_return json_reply({{"run", *run}});
                        if (std::chrono::steady_clock::now() >= deadline)
                          co_return json_reply({{"run", nullptr}});
                        timer.expires_after(kPollLook);
                        co_await timer.async_wait(asio::use_awaitable);
                      }
                    });
  // Holds nothing back and does not wait: an empty queue answers with a null run.
  backend_.on("POST", std::string(kRuns) + "/claim", [state](const RecordedRequest&) {
    auto run = state->take({});
    return json_reply({{"run", run ? *run : core::Json(nullptr)}});
  });
  backend_.on("GET", std::string(kRoutines), [state](const RecordedRequest&) {
    std::lock_guard lock(state->mutex);
    core::Json list = core::Json::array();
    // The map is ordered by key, so the list comes out sorted by id and not in the order added.
    for (const auto& [id, routine] : state->routines)
      list.push_back(routine);
    return json_reply({{"routines", list}});
  });
}

void FakeRoutines::queue_run(core::Json run) {
  // Throws when the id is missing or not a string, before anything is stored.
  const std::string id = run.at("id").get<std::string>();
  core::Json full = {{"status", "queued"},
                     {"trigger", "schedule"},
                     {"queuedAt", state_->now},
                     {"finishedAt", nullptr},
                     {"context", core::Json::array()}};
  // The caller's fields override the defaults, so a test can queue a run that already has another
  // status.
  full.update(run);
  {
    // The scope ends the lock before `backend_.on` takes the backend's own mutex, so the two are
    // not nested.
    std::lock_guard lock(state_->mutex);
    state_->runs.push_back(full);
  }
  auto state = state_;
  backend_.on("PATCH", std::string(kRuns) + "/" + encode(id),
              [state, id](const RecordedRequest& request) {
                auto body = core::parse_json(request.body);
                std::lock_guard lock(state->mutex);
                state->changed.notify_all();
                // Only the first run with this id is updated, should a test queue two alike.
                for (auto& stored : state->runs) {
                  if (stored["id"] != id) continue;
                  // Merges top-level keys: fields the body omits keep their values, and a nested
                  // object is replaced as a whole. A body that is not an object changes nothing
                  // but is still answered with the run.
                  if (body && body->is_object()) stored.update(*body);
                  return json_reply({{"run", stored}});
                }
                return json_reply({{"error", "not_found"}}, 404);
              });
}

// Adding a routine under an existing id replaces both the stored routine and its routes.
void FakeRoutines::add_routine(core::Json routine) {
  const std::string id = routine.at("id").get<std::string>();
  {
    std::lock_guard lock(state_->mutex);
    state_->routines[id] = routine;
  }
  auto state = state_;
  const std::string path = std::string(kRoutines) + "/" + encode(id);
  backend_.on("GET", path, [state, id](const RecordedRequest&) {
    std::lock_guard lock(state->mutex);
    core::Json runs = core::Json::array();
    for (const auto& run : state->runs)
      if (run.value("routineId", "") == id) runs.push_back(run);
    return json_reply({{"routine", state->routines[id]}, {"runs", runs}});
  });
  backend_.on("PATCH", path, [state, id](const RecordedRequest& request) {
    auto body = core::parse_json(request.body);
    std::lock_guard lock(state->mutex);
    if (body && body->is_object()) state->routines[id].update(*body);
    return json_reply({{"routine", state->routines[id]}});
  });
  backend_.on("DELETE", path, [state, id](const RecordedRequest&) {
    std::lock_guard lock(state->mutex);
    state->routines.erase(id);
    return Reply{.status = 204};
  });
}

// Gives a null JSON value when no run has this id.
core::Json FakeRoutines::run(const std::string& id) const {
  std::lock_guard lock(state_->mutex);
  for (const auto& run : state_->runs)
    if (run["id"] == id) return run;
  return nullptr;
}

// Derives the reports from logged PATCH requests: a target ending in "/runs/a%2Fb" yields the id
// "a/b", with the body unparsed. PATCHes to unknown runs are included.
std::vector<RunReport> FakeRoutines::reports() const {
  std::vector<RunReport> out;
  const std::string prefix = std::string(kRuns) + "/";
  for (const auto& request : backend_.requests()) {
    if (request.method != "PATCH" || !request.target.starts_with(prefix)) continue;
    out.push_back({decode(request.target.substr(prefix.size())), request.body});
  }
  return out;
}

bool FakeRoutines::wait_for_reports(std::size_t count, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (reports().size() >= count) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // The count comes from the backend's log, which this mutex does not guard, so a signal can
    // fall between the check and the wait. Waiting in slices of 50 ms bounds that delay, and the
    // call may overrun `limit` by about one slice.
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, std::chrono::milliseconds(50));
  }
}

std::vector<std::string> FakeRoutines::polls() const {
  std::vector<std::string> out;
  const std::string next = std::string(kRuns) + "/next";
  // Keeps the full target, so a test can check the wait and hold values of each poll.
  for (const auto& request : backend_.requests())
    if (request.method == "GET" && request.target.starts_with(next)) out.push_back(request.target);
  return out;
}

}  // namespace test
