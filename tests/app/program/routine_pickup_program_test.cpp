// The run pickup in the real program: a run queued on the backend is taken by the program's page
// (its long poll), executed by the agent against the scripted model, and its outcome reported
// back with the thread id and the model's last reply.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "core/json.h"
#include "support/child_process.h"
#include "support/fake_backend.h"
#include "support/fake_backend_onboarding.h"
#include "support/fake_backend_routines.h"
#include "support/program_inbox.h"
#include "support/program_launcher.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class RoutinePickupProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // Xvfb picks a free display number and writes it to the pipe. It never resets: a reset
    // rebuilds its listeners, and a client connecting meanwhile is refused.
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    xvfb_ = test::start_child({.argv = {"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24",
                                        "-nolisten", "tcp", "-noreset"},
                               .fd3 = fds[1]});
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
      number += c;
    ::close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";

    test::sign_in_for_replies(home_, "acct-7", /*take_tasks=*/false);
    onboarding_.keep_setup_done();

    backend_.on("GET", "/api/computer/me",
                test::Reply{.body = R"({"user":{"id":"acct-7"},"model":{"id":"model-1"}})"});
    backend_.on(
        "POST", "/api/computer/messages",
        test::Reply{
            .headers = {{"Content-Type", "text/event-stream"}},
            .body =
                test::sse(
                    R"({"type":"message_start","message":{"usage":{"input_tokens":5,"output_tokens":2}}})") +
                test::sse(
                    R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})") +
                test::sse(
                    R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Listed 3 visits of ward 4B."}})") +
                test::sse(R"({"type":"content_block_stop","index":0})") +
                test::sse(R"({"type":"message_delta","delta":{"stop_reason":"end_turn"}})") +
                test::sse(R"({"type":"message_stop"})")});
    // Waiting before the program starts: its first poll takes it.
    routines_.queue_run({{"id", "run 7a"},
                         {"prompt", "List the visits of {{input: Ward}}."},
                         {"context", {{{"kind", "ward"}, {"label", "4B"}, {"id", "w-4b"}}}}});

    program_.emplace(test::Program::Options{
        .output = home_.root() / "program.out",
        .environment = {{"DISPLAY", ":" + number}, {"MARROWLIGHT_API_URL", backend_.url()}},
        .own_session_bus = true});
  }

  void TearDown() override {
    program_.reset();
    if (xvfb_ > 0) {
      ::kill(xvfb_, SIGTERM);
      ::waitpid(xvfb_, nullptr, 0);
    }
  }

  test::TempHome home_;
  test::FakeBackend backend_;
  test::FakeRoutines routines_{backend_};
  test::FakeOnboardingBackend onboarding_{backend_};
  pid_t xvfb_ = -1;
  std::optional<test::Program> program_;
};

TEST_F(RoutinePickupProgram, AQueuedRunIsExecutedAndItsOutcomeReported) {
  // Generous: the page, the agent and the model call all start on a busy machine.
  ASSERT_TRUE(routines_.wait_for_reports(2, 120s)) << program_->output();
  auto reports = routines_.reports();
  ASSERT_EQ(reports.size(), 2u);
  auto running = core::parse_json(reports[0].body);
  auto ended = core::parse_json(reports[1].body);
  ASSERT_TRUE(running && ended) << reports[0].body << reports[1].body;
  const std::string thread = running->value("threadId", "");
  EXPECT_FALSE(thread.empty()) << reports[0].body;
  EXPECT_EQ(reports[0].run_id, "run 7a");
  EXPECT_EQ(*running, (core::Json{{"status", "running"}, {"threadId", thread}}));
  EXPECT_EQ(reports[1].run_id, "run 7a");
  EXPECT_EQ(*ended, (core::Json{{"status", "succeeded"},
                                {"threadId", thread},
                                {"summary", "Listed 3 visits of ward 4B."}}));

  // The model was asked with the records prefix and the filled text.
  std::string asked;
  for (const auto& request : backend_.requests())
    if (request.target == "/api/computer/messages") asked = request.body;
  EXPECT_NE(asked.find("The user started this from Marrowlight with these records:\\n- ward: 4B "
                       "(id: w-4b)\\n\\nList the visits of Ward: (not provided)."),
            std::string::npos)
      << asked;

  // The pickup polls again after the run, with the full wait and no hold: this computer's setup
  // is done. Only a poll sent before the page had the backend's answer may hold the first job.
  for (int i = 0; i < 600 && routines_.polls().size() < 2; ++i)
    std::this_thread::sleep_for(50ms);
  auto polls = routines_.polls();
  ASSERT_GE(polls.size(), 2u);
  EXPECT_EQ(polls.back(), "/api/computer/runs/next?wait=25");
}

}  // namespace
