// The page's setup-progress and usage-report requests through the program's pass-through, against
// the fake backend's endpoints for them.
#include <gtest/gtest.h>

#include "backend/passthrough.h"
#include "backend/session.h"
#include "rt/runtime.h"
#include "rt/time.h"
#include "support/fake_backend.h"
#include "support/fake_backend_onboarding.h"
#include "support/recording_event_sink.h"
#include "support/temp_home.h"

namespace backend {
namespace {

using core::Json;

class OnboardingEndpointsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(session_.store_token("tok")); }

  BackendResponse call(std::string method, std::string path, std::optional<Json> body = {}) {
    auto reply = rt::block_on(runtime_,
                              rt::with_timeout(std::chrono::seconds(10),
                                               backend_request(session_, events_, std::move(method),
                                                               std::move(path), std::move(body))));
    EXPECT_TRUE(reply) << "never answered";
    EXPECT_TRUE(*reply) << (*reply).error();
    return **reply;
  }

  test::TempHome home_;
  test::FakeBackend server_;
  test::FakeOnboardingBackend onboarding_{server_, "mac-7"};
  Backend session_{server_.url(), home_.root() / "session"};
  test::RecordingEventSink events_;
  rt::Runtime runtime_;
};

TEST_F(OnboardingEndpointsTest, KeepsPermissionStepsPerDeviceAndNeverUndoesADoneStep) {
  onboarding_.set_first_task("run-1");
  auto first = call("GET", "/api/computer/onboarding");
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, (Json{{"deviceId", "mac-7"},
                              {"state",
                               {{"steps", Json::object()},
                                {"devices", Json::object()},
                                {"firstTask", {{"runId", "run-1"}}}}}}));

  const Json events = {{"events",
                        {{{"step", "perm_screen"}, {"status", "done"}},
                         {{"step", "perm_mic"}, {"status", "skipped"}},
                         {{"step", "dictation_tried"}, {"status", "skipped"}},
                         {{"step", "signed_in"}, {"status", "done"}}}}};
  call("PATCH", "/api/computer/onboarding", events);
  const Json later = {{"events",
                       {{{"step", "perm_screen"}, {"status", "skipped"}},
                        {{"step", "perm_mic"}, {"status", "done"}},
                        {{"step", "signed_in"}, {"status", "skipped"}}}}};
  auto reply = call("PATCH", "/api/computer/onboarding", later);
  EXPECT_EQ(reply.body["state"]["devices"],
            (Json{{"mac-7",
                   {{"perm_screen", {{"status", "done"}}}, {"perm_mic", {{"status", "done"}}}}}}));
  EXPECT_EQ(reply.body["state"]["steps"], (Json{{"dictation_tried", {{"status", "skipped"}}},
                                                {"signed_in", {{"status", "done"}}}}));

  call("PATCH", "/api/computer/onboarding", Json{{"awaitingApproval", true}});
  EXPECT_EQ(onboarding_.state()["awaitingApproval"], true);
  EXPECT_EQ(onboarding_.patches(),
            (std::vector<Json>{events, later, {{"awaitingApproval", true}}}));
}

TEST_F(OnboardingEndpointsTest, AFailingRecordStillRecordsWhatWasSent) {
  onboarding_.set_status(503);
  EXPECT_EQ(call("GET", "/api/computer/onboarding").status, 503);
  const Json body = {{"events", {{{"step", "app_installed"}, {"status", "done"}}}}};
  auto reply = call("PATCH", "/api/computer/onboarding", body);
  EXPECT_EQ(reply.status, 503);
  EXPECT_EQ(reply.body, (Json{{"error", "unavailable"}}));
  EXPECT_EQ(onboarding_.patches(), std::vector<Json>{body});
  EXPECT_EQ(onboarding_.state()["steps"], Json::object());
}

TEST_F(OnboardingEndpointsTest, RecordsEveryUsageReportBody) {
  const Json first = {{"events", {{{"kind", "permission_mode_changed"}, {"mode", "auto"}}}}};
  const Json second = {
      {"events", Json::array({{{"kind", "screen_requested"}, {"mode", "computer"}},
                              {{"kind", "screen_requested"}, {"mode", "browser"}}})}};
  auto reply = call("POST", "/api/computer/telemetry", first);
  EXPECT_EQ(reply.status, 204);
  EXPECT_EQ(reply.body, Json(nullptr));
  call("POST", "/api/computer/telemetry", second);
  EXPECT_EQ(onboarding_.telemetry(), (std::vector<Json>{first, second}));
  auto sent = server_.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].headers.get("authorization"), "Bearer tok");
}

}  // namespace
}  // namespace backend
