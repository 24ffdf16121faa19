// The real program against a backend that misbehaves: a model reply that goes silent, one far too
// large, a time zone that cannot go in a header, a task file that is not text, a disk that is full
// while a run saves. Each inbox task that ran is answered, and nothing waits for ever.
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/json.h"
#include "support/fake_backend.h"
#include "support/fake_backend_onboarding.h"
#include "support/program_inbox.h"
#include "support/program_launcher.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What a shell command printed.
std::string command_output(const std::string& command) {
  std::string text;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
      text += buffer;
    ::pclose(pipe);
  }
  return text;
}

const std::string kMessageStart = test::sse(
    R"({"type":"message_start","message":{"usage":{"input_tokens":5,"output_tokens":1}}})");
const std::string kTextStart = test::sse(
    R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})");
const std::string kTextStop = test::sse(R"({"type":"content_block_stop","index":0})");
const std::string kMessageEnd =
    test::sse(R"({"type":"message_delta","delta":{"stop_reason":"end_turn"}})") +
    test::sse(R"({"type":"message_stop"})");

std::string text_delta(std::string_view text) {
  return test::sse(
      R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" +
      std::string(text) + R"("}})");
}

// A signed-in account in browser mode (a reply-only run needs no desktop control) with the inbox
// on; the test hands in tasks and reads the outbox.
class HostileBackendProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : "";
    if (display_.empty()) GTEST_SKIP() << "needs scripts/with-desktop";
    test::sign_in_for_replies(home_, "acct-7");
    onboarding_.keep_setup_done();
    backend_.on("GET", "/api/computer/me",
                test::Reply{.body = R"({"user":{"id":"acct-7"},"model":{"id":"model-1"}})"});
  }

  void hand_in(const std::string& name, const std::string& content) {
    test::hand_in_task(home_, name, content);
  }

  void start(std::vector<std::pair<std::string, std::string>> environment = {}) {
    environment.emplace_back("DISPLAY", display_);
    environment.emplace_back("MARROWLIGHT_API_URL", backend_.url());
    program_.emplace(test::Program::Options{.output = home_.root() / "program.out",
                                            .environment = std::move(environment),
                                            .own_session_bus = true});
  }

  std::optional<core::Json> result_for(const std::string& stem) {
    return test::task_result(home_, "acct-7", stem);
  }

  std::string output() const { return program_ ? program_->output() : ""; }

  std::size_t requests_to(std::string_view target) const {
    std::size_t count = 0;
    for (const auto& request : backend_.requests())
      if (request.target == target) ++count;
    return count;
  }

  std::string display_;
  test::TempHome home_;
  test::FakeBackend backend_;
  test::FakeOnboardingBackend onboarding_{backend_};
  std::optional<test::Program> program_;
};

// The model's reply starts and then sends nothing: the call ends once the idle bound has passed
// (shortened for the test), as a lost connection does, and the task is answered with the error.
// A task file that is not UTF-8 text, handed in beside it, is answered "invalid" with its line.
TEST_F(HostileBackendProgram, ASilentModelReplyEndsAndItsTaskIsAnswered) {
  backend_.on_stream("POST", "/api/computer/messages",
                     {.chunks = {kMessageStart, kTextStart}, .keep_open = true});
  hand_in("a-latin1.txt", "Caf\xe9 order for bed 4");
  hand_in("refill.txt", "Refill the lisinopril order.");
  start({{"MARROWLIGHT_TEST_REPLY_IDLE_MS", "3000"}});

  auto invalid = result_for("a-latin1");
  ASSERT_TRUE(invalid) << "no result for the file that is not text; program " << program_->state()
                       << ":\n"
                       << output();
  EXPECT_EQ((*invalid)["outcome"], "invalid");
  EXPECT_TRUE(program_->output_shows(
      "[inbox] A claimed task file has no instructions: it is not UTF-8 text\n", 5s))
      << output();

  auto result = result_for("refill");
  ASSERT_TRUE(result) << "the task was never answered; program " << program_->state() << ":\n"
                      << output();
  EXPECT_EQ((*result)["outcome"], "error") << result->dump();
  EXPECT_EQ((*result)["reason"], "network") << result->dump();
  EXPECT_TRUE((*result)["conversationId"].is_string()) << result->dump();
  // The run's log names the error by its kind.
  EXPECT_NE(output().find("[agent] API error: Request(ReplyIdle)\n"), std::string::npos)
      << output();
  // The program closed the silent connection.
  EXPECT_TRUE(backend_.wait_for_client_close(10s));
}

// A reply whose text has no end (64 MiB of it) ends its call at the reply's bound and the task is
// answered with the error; one just under the bound completes, and its task is answered with the
// model's words. Neither takes long.
TEST_F(HostileBackendProgram, EveryTaskIsAnsweredWhateverTheSizeOfItsReply) {
  // 64 KiB of text per piece.
  const std::string piece = text_delta(std::string(64 * 1024, 'a'));
  auto call = std::make_shared<std::atomic<int>>(0);
  backend_.on_stream("POST", "/api/computer/messages",
                     {.chunks = {kMessageStart, kTextStart, text_delta("Checked the orders. ")},
                      .more = [piece, call](std::size_t i) -> std::optional<std::string> {
                        // Each reply is read from its first piece again: the first reply 64 MiB,
                        // the second 3 MiB.
                        if (i == 0) ++*call;
                        const std::size_t pieces = *call == 1 ? 1024 : 48;
                        if (i < pieces) return piece;
                        if (i == pieces) return kTextStop + kMessageEnd;
                        return std::nullopt;
                      }});
  hand_in("a-huge.txt", "Check the orders.");
  start();

  auto huge = result_for("a-huge");
  ASSERT_TRUE(huge) << "the task was never answered; program " << program_->state() << ":\n"
                    << output();
  EXPECT_EQ((*huge)["outcome"], "error") << huge->dump().substr(0, 2000);
  EXPECT_EQ((*huge)["reason"], "api") << huge->dump().substr(0, 2000);
  EXPECT_NE(output().find("the model's reply holds more than 4 MiB of text"), std::string::npos)
      << output().substr(0, 20000);

  hand_in("b-large.txt", "Check the orders again.");
  auto large = result_for("b-large");
  ASSERT_TRUE(large) << "the task was never answered; program " << program_->state() << ":\n"
                     << output().substr(0, 20000);
  EXPECT_EQ((*large)["outcome"], "completed") << large->dump().substr(0, 2000);
  EXPECT_TRUE((*large)["summary"].get<std::string>().starts_with("Checked the orders. aaa"))
      << large->dump().substr(0, 2000);
}

// A time zone whose name holds a line break cannot go in the workspace calls' header: the calls
// go without it, the fact is said once, and the tools are listed at the first try.
TEST_F(HostileBackendProgram, ATimeZoneThatCannotBeAHeaderIsLeftOut) {
  backend_.on("POST", "/api/computer/mcp", [](const test::RecordedRequest& request) {
    auto body = core::parse_json(request.body);
    core::Json reply = {{"jsonrpc", "2.0"},
                        {"id", body ? (*body)["id"] : core::Json()},
                        {"result", {{"tools", core::Json::array()}}}};
    return test::Reply{.headers = {{"Content-Type", "application/json"}}, .body = reply.dump()};
  });
  backend_.on_stream(
      "POST", "/api/computer/messages",
      {.chunks = {kMessageStart, kTextStart, text_delta("Done."), kTextStop, kMessageEnd}});
  hand_in("zone.txt", "Say done.");
  start({{"TZ", "Europe/Berlin\r\nX-Injected: 1"}});

  auto result = result_for("zone");
  ASSERT_TRUE(result) << "the task was never answered; program " << program_->state() << ":\n"
                      << output();
  EXPECT_EQ((*result)["outcome"], "completed") << result->dump();
  ASSERT_EQ(requests_to("/api/computer/mcp"), 1u) << output();
  for (const auto& request : backend_.requests()) {
    if (request.target != "/api/computer/mcp") continue;
    EXPECT_FALSE(request.headers.get("x-timezone")) << *request.headers.get("x-timezone");
    EXPECT_FALSE(request.headers.get("X-Injected"));
  }
  const std::string said =
      "[marrowlight] TZ holds characters no time-zone name has; the workspace is not told the "
      "time zone\n";
  const std::string out = output();
  EXPECT_NE(out.find(said), std::string::npos) << out;
  EXPECT_EQ(out.find(said), out.rfind(said)) << out;
  EXPECT_EQ(out.find("retrying"), std::string::npos) << out;
}

// The run's save fails on a full disk; the disk has room again before the user quits, sooner than
// the next retry: the quit tries once more, and the conversation is in the database. Each way of
// quitting ends the program through the same path: SIGTERM, and the quit chord (the tray menu's
// "Quit" does what the chord does).
class HostileBackendProgramFullDisk : public HostileBackendProgram,
                                      public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    HostileBackendProgram::SetUp();
    if (IsSkipped()) return;
    // The program's data folder on a small file system of its own.
    folder_ = home_.data_home() / "com.marrowlight.computer";
    const fs::path kept = home_.root() / "data-before-mount";
    fs::rename(folder_, kept);
    fs::create_directories(folder_);
    if (::mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=4m,mode=0700") != 0) {
      const int error = errno;
      fs::remove(folder_);
      fs::rename(kept, folder_);
      folder_.clear();
      GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(error);
    }
    fs::copy(kept, folder_, fs::copy_options::recursive);
  }
  void TearDown() override {
    if (program_) program_->stop();
    if (!folder_.empty()) ::umount2(folder_.c_str(), MNT_DETACH);
  }

  void fill_disk() {
    std::ofstream filler(folder_ / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), block.size()))
      filler.flush();
  }
  void free_disk() { fs::remove(folder_ / "filler"); }

  fs::path folder_;
};

TEST_P(HostileBackendProgramFullDisk, ASaveThatFailedIsTriedOnceMoreAtQuit) {
  const bool by_chord = GetParam();
  auto held = backend_.on_held("POST", "/api/computer/messages");
  hand_in("full.txt", "Say done.");
  start();
  // The run has opened the database and waits for the model: the disk fills meanwhile.
  ASSERT_TRUE(held.wait_for_request(120s)) << output();
  fill_disk();
  held.release(test::Reply{
      .headers = {{"Content-Type", "text/event-stream"}},
      .body = kMessageStart + kTextStart + text_delta("Done.") + kTextStop + kMessageEnd});
  ASSERT_TRUE(program_->output_shows("[storage] background save failed: ", 60s)) << output();
  auto result = result_for("full");
  ASSERT_TRUE(result) << output();
  const std::string id = (*result)["conversationId"].get<std::string>();

  free_disk();
  if (by_chord) {
    ASSERT_EQ(std::system(("DISPLAY=" + display_ + " xdotool key super+shift+q").c_str()), 0);
    EXPECT_TRUE(program_->ended_within(10s)) << output();
  }
  program_->stop();
  EXPECT_NE(output().find("[storage] background save of " + id + " succeeded at quit\n"),
            std::string::npos)
      << output();
  // Read back by SQLite's own shell: the run's two messages are in the database.
  ASSERT_TRUE(std::ranges::all_of(id, [](char c) { return std::isxdigit(c) || c == '-'; })) << id;
  EXPECT_EQ(command_output(fmt::format("sqlite3 {} \"SELECT message_count FROM conversations "
                                       "WHERE id = '{}'\"",
                                       (folder_ / "conversations.db").string(), id)),
            "2\n");
}

INSTANTIATE_TEST_SUITE_P(Ways, HostileBackendProgramFullDisk, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "QuitChord" : "Sigterm"; });

}  // namespace
