// The inbox of the real program when its backend's certificate is not one it trusts: the page
// cannot check the session and stays on its sign-in card, never listening for tasks; a task
// handed in meanwhile is answered with the error, never left waiting unanswered.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>

#include <fmt/format.h>

#include "core/json.h"
#include "support/fake_backend.h"
#include "support/program_inbox.h"
#include "support/program_launcher.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;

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
  test::TempHome home_;
  test::FakeBackend backend_{test::FakeBackend::Tls::on};
};

TEST_P(InboxProgramUntrusted, ATaskHandedInIsAnsweredWithTheTlsError) {
  const Untrusted& c = GetParam();
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr) GTEST_SKIP() << "needs scripts/with-desktop";

  test::sign_in_for_replies(home_, "acct-7");
  const fs::path task = test::hand_in_task(home_, "refill.txt", "Refill the lisinopril order.");
  backend_.on("GET", "/api/computer/me",
              test::Reply{.body = R"({"user":{"id":"acct-7"},"model":{"id":"model-1"}})"});

  std::vector<std::pair<std::string, std::string>> environment = {
      {"DISPLAY", display},
      {"MARROWLIGHT_API_URL", fmt::format("https://{}:{}", c.host, backend_.port())}};
  if (c.trust_test_authority) {
    const fs::path authority = home_.root() / "authority.pem";
    test::write_private(authority, backend_.ca_pem());
    environment.emplace_back("SSL_CERT_FILE", authority.string());
  }
  test::Program program({.output = home_.root() / "program.out",
                         .environment = std::move(environment),
                         .own_session_bus = true});

  const std::string line =
      fmt::format("[net] TLS with {}:{} failed: {}", c.host, backend_.port(), c.why);
  EXPECT_TRUE(program.output_shows(line)) << program.output();
  auto result = test::task_result(home_, "acct-7", "refill");
  ASSERT_TRUE(result) << "no result for the task; program " << program.state() << ":\n"
                      << program.output();
  EXPECT_EQ((*result)["outcome"], "error") << result->dump();
  EXPECT_EQ((*result)["reason"], "not_started") << result->dump();
  EXPECT_EQ(
      (*result)["summary"],
      std::string("This task was not run: Could not reach Marrowlight: TLS handshake failed: ") +
          c.why)
      << result->dump();
  EXPECT_TRUE((*result)["conversationId"].is_null()) << result->dump();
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
