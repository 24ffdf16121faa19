/*
 * Keeps one JSON setup record and serves it through routes on a `FakeBackend`. A PATCH is logged,
 * then merged into the record by `apply_body`, and the reply carries the result, while telemetry
 * bodies are just logged. The route handlers run on the server's io thread and the public methods
 * on the test's, so both go through the mutex in the shared `State`.
 */
#include "support/fake_backend_onboarding.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <string_view>

namespace test {

// `device_id` is set before the routes are installed; the handlers only read it.
struct FakeOnboardingBackend::State {
  mutable std::mutex mutex;
  std::string device_id;
  core::Json record =
      core::Json{{"steps", core::Json::object()}, {"devices", core::Json::object()}};
  int status = 200;
  std::vector<core::Json> patches;
  std::vector<core::Json> telemetry;
};

namespace {

// Steps listed here are filed under the current device, others under the account.
// `keep_setup_done` spells out the same three names, so a change here needs one there.
constexpr std::array<std::string_view, 3> kDeviceSteps{"perm_screen", "perm_accessibility",
                                                       "perm_mic"};

Reply json_reply(int status, const core::Json& body) {
  return {.status = status,
          .headers = {{"content-type", "application/json"}},
          .body = core::to_json_text(body)};
}

// A body that is not JSON is recorded as its text, so a test still sees what came.
core::Json parsed(const std::string& body) {
  auto value = core::parse_json(body);
  return value ? *value : core::Json(body);
}

// The caller must hold the state's mutex. With device "device-1", an event
// {"step":"perm_mic","status":"done"} sets devices/device-1/perm_mic to {"status":"done"}, and a
// later "skipped" for that step is ignored. Malformed events are passed over one by one, so valid
// ones beside them still count.
void apply_body(FakeOnboardingBackend::State& state, const core::Json& body) {
  if (!body.is_object()) return;
  if (auto flag = body.find("awaitingApproval"); flag != body.end() && flag->is_boolean()) {
    state.record["awaitingApproval"] = *flag;
  }
  auto events = body.find("events");
  if (events == body.end() || !events->is_array()) return;
  for (const auto& event : *events) {
    // The null default makes a missing key fail the string test. The object test comes first
    // because `value()` throws on other types.
    if (!event.is_object() || !event.value("step", core::Json()).is_string() ||
        !event.value("status", core::Json()).is_string()) {
      continue;
    }
    const auto step = event["step"].get<std::string>();
    const auto status = event["status"].get<std::string>();
    if (status != "done" && status != "skipped") continue;
    const bool per_device = std::ranges::find(kDeviceSteps, step) != kDeviceSteps.end();
    // Must be a reference, as the step is written through it. Indexing creates a missing device
    // entry as null; `contains()` is false on null, and the assignment below turns it into an
    // object.
    core::Json& steps =
        per_device ? state.record["devices"][state.device_id] : state.record["steps"];
    // A step done stays done.
    if (steps.contains(step) && steps[step].value("status", "") == "done") continue;
    steps[step] = core::Json{{"status", status}};
  }
}

core::Json reply_body(const FakeOnboardingBackend::State& state) {
  return core::Json{{"state", state.record}, {"deviceId", state.device_id}};
}

}  // namespace

FakeOnboardingBackend::FakeOnboardingBackend(FakeBackend& backend, std::string device_id)
    : state_(std::make_shared<State>()) {
  state_->device_id = std::move(device_id);
  // The handlers capture this local pointer rather than `this`, so the routes stay valid if this
  // object is destroyed before the backend.
  auto state = state_;
  backend.on("GET", "/api/computer/onboarding", [state](const RecordedRequest&) {
    std::lock_guard lock(state->mutex);
    if (state->status != 200) return json_reply(state->status, {{"error", "unavailable"}});
    return json_reply(200, reply_body(*state));
  });
  backend.on("PATCH", "/api/computer/onboarding", [state](const RecordedRequest& request) {
    std::lock_guard lock(state->mutex);
    auto body = parsed(request.body);
    // Logged before the status check, so a PATCH answered with an error still shows in `patches()`
    // although the record stays unchanged.
    state->patches.push_back(body);
    if (state->status != 200) return json_reply(state->status, {{"error", "unavailable"}});
    apply_body(*state, body);
    return json_reply(200, reply_body(*state));
  });
  // Answers 204 whatever `set_status` was given.
  backend.on("POST", "/api/computer/telemetry", [state](const RecordedRequest& request) {
    std::lock_guard lock(state->mutex);
    state->telemetry.push_back(parsed(request.body));
    return Reply{.status = 204};
  });
}

core::Json FakeOnboardingBackend::state() const {
  std::lock_guard lock(state_->mutex);
  return state_->record;
}

// Replaces the whole record unchecked. It should be an object, since later PATCHes and
// `set_first_task` index it by key.
void FakeOnboardingBackend::set_state(core::Json record) {
  std::lock_guard lock(state_->mutex);
  state_->record = std::move(record);
}

// Overwrites the whole record, including a first task set earlier, so call `set_first_task` after
// this.
void FakeOnboardingBackend::keep_setup_done() {
  const core::Json done{{"status", "done"}};
  std::lock_guard lock(state_->mutex);
  state_->record =
      core::Json{{"steps", {{"dictation_tried", done}}},
                 {"devices",
                  {{state_->device_id,
                    {{"perm_screen", done}, {"perm_accessibility", done}, {"perm_mic", done}}}}}};
}

void FakeOnboardingBackend::set_first_task(std::string run_id) {
  std::lock_guard lock(state_->mutex);
  state_->record["firstTask"] = core::Json{{"runId", std::move(run_id)}};
}

// Applies from the next request on; PATCHes refused in the meantime are not applied later.
void FakeOnboardingBackend::set_status(int status) {
  std::lock_guard lock(state_->mutex);
  state_->status = status;
}

std::vector<core::Json> FakeOnboardingBackend::patches() const {
  std::lock_guard lock(state_->mutex);
  return state_->patches;
}

std::vector<core::Json> FakeOnboardingBackend::telemetry() const {
  std::lock_guard lock(state_->mutex);
  return state_->telemetry;
}

}  // namespace test
