// The inbox of the real program when its backend's certificate is not one it trusts: the page
// cannot check the session and stays on its sign-in card, never listening for tasks; a task
// handed in meanwhile is answered with the error, never left waiting unanswered.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "core/json.h"
#include "support/fake_backend.h"
#include "support/program_launcher.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write(const fs::path& path, const std::string& text) {
  std::ofstream(path) << text;
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

struct Untrusted {
  const char* name;
  bool trust_test_authority;  // the certificate's authority in the program's trust store
  const char* host;           // how the program's base address names the backend
  const char* why;            // the cause the log and the result give
};

void PrintTo(const Untrusted& c, std::ostream* out) {
  *out << c.name;
}

class InboxProgramUntrusted : public ::testing::TestWithParam<Untrusted> {
 protected:
  // The first result file for a task named `stem` in the account's outbox, within the bound.
  std::optional<std::string> result_for(const std::string& stem) {
    const fs::path outbox = home_.home() / ".marrowlight-computer" / "outbox" / "acct-7";
    for (int i = 0; i < 1200; ++i) {
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(outbox, ec))
        if (entry.path().filename().string().starts_with(stem + "-"))
          return read_file(entry.path());
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }

  test::TempHome home_;
  test::FakeBackend backend_{test::FakeBackend::Tls::on};
};

TEST_P(InboxProgramUntrusted, ATaskHandedInIsAnsweredWithTheTlsError) {
  const Untrusted& c = GetParam();
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr) GTEST_SKIP() << "needs scripts/with-desktop";

  const fs::path data = test::sign_in_account(home_, "acct-7");
  write(data / "users" / "acct-7" / "accept-external-tasks.json", R"({"enabled":true})");
  const fs::path task = home_.home() / ".marrowlight-computer" / "inbox" / "refill.txt";
  fs::create_directories(task.parent_path());
  write(task, "Refill the lisinopril order.");
  // Old enough to count as completely written.
  fs::last_write_time(task, fs::file_time_type::clock::now() - 1min);
  backend_.on("GET", "/api/computer/me",
              test::Reply{.body = R"({"user":{"id":"acct-7"},"model":{"id":"model-1"}})"});

  std::vector<std::pair<std::string, std::string>> environment = {
      {"DISPLAY", display},
      {"MARROWLIGHT_API_URL", fmt::format("https://{}:{}", c.host, backend_.port())}};
  if (c.trust_test_authority) {
    const fs::path authority = home_.root() / "authority.pem";
    write(authority, backend_.ca_pem());
    environment.emplace_back("SSL_CERT_FILE", authority.string());
  }
  test::Program program({.output = home_.root() / "program.out",
                         .environment = std::move(environment),
                         .own_session_bus = true});

  const std::string line =
      fmt::format("[net] TLS with {}:{} failed: {}", c.host, backend_.port(), c.why);
  EXPECT_TRUE(program.output_shows(line)) << program.output();
  auto result = result_for("refill");
  ASSERT_TRUE(result) << "no result for the task; program " << program.state() << ":\n"
                      << program.output();
  auto parsed = core::Json::parse(*result);
  EXPECT_EQ(parsed["outcome"], "error") << *result;
  EXPECT_EQ(parsed["reason"], "not_started") << *result;
  EXPECT_EQ(
      parsed["summary"],
      std::string("This task was not run: Could not reach Marrowlight: TLS handshake failed: ") +
          c.why)
      << *result;
  EXPECT_TRUE(parsed["conversationId"].is_null()) << *result;
  EXPECT_FALSE(fs::exists(task));
  // Nothing reached the backend: no request, so no token either.
  EXPECT_TRUE(backend_.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, InboxProgramUntrusted,
    ::testing::Values(Untrusted{"UnknownAuthority", false, "localhost",
                                "unknown CA: unable to get local issuer certificate"},
                      Untrusted{"AnotherName", true, "127.0.0.1",
                                "name mismatch: the certificate is not for 127.0.0.1"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
