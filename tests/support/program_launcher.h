// The real program (marrowlight-computer, built beside the test executable) started for a test:
// in a process group of its own (its web processes included), its standard output and error in a
// file the test reads, stopped with its whole group when the object goes.
//
//   test::TempHome home;
//   test::sign_in_account(home, "acct-7");
//   test::Program program({.output = home.root() / "program.out",
//                          .environment = {{"MARROWLIGHT_API_URL", backend.url()}}});
//   ASSERT_TRUE(program.output_shows("[shortcuts] ...")) << program.output();
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/temp_home.h"

namespace test {

class Program {
 public:
  struct Options {
    std::filesystem::path output;
    // Set on top of the test's own environment (DISPLAY, HOME and the XDG folders of TempHome).
    std::vector<std::pair<std::string, std::string>> environment;
    // On a session bus of its own (dbus-run-session) rather than the test's.
    bool own_session_bus = false;
  };

  explicit Program(Options options);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // marrowlight-computer beside the running test executable.
  static std::filesystem::path path();

  pid_t pid() const { return pid_; }
  // "running", "exited N" or "killed by signal N": for the message of a failed check.
  std::string state();
  std::string output() const;
  // Waits until the output holds `text`, at most `bound` of clock time (a bound for a busy
  // machine, not a wait).
  bool output_shows(std::string_view text,
                    std::chrono::milliseconds bound = std::chrono::seconds(60)) const;
  // The rest of the first line that holds `marker`, once the line is complete.
  std::optional<std::string> line_after(
      std::string_view marker, std::chrono::milliseconds bound = std::chrono::seconds(60)) const;
  // Waits until the program has ended by itself, at most `bound`.
  bool ended_within(std::chrono::milliseconds bound);
  // SIGTERM to the whole group (to the program alone under its own session bus, whose
  // dbus-run-session would end at once), then waits for the program (SIGKILL after ten seconds).
  void stop();

 private:
  Options options_;
  pid_t pid_ = -1;
  std::optional<int> status_;  // once it ended
};

// A file only its owner may read or write, as the program keeps its own.
void write_private(const std::filesystem::path& path, const std::string& text);

// A session and a current account as a sign-in leaves them; answers the program's data folder.
std::filesystem::path sign_in_account(const TempHome& home, const std::string& account,
                                      const std::string& token = "tok-run-check");

}  // namespace test
