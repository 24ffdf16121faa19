/*
 * Opens a terminal whose shell writes typed bytes to a file, so a test can compare what arrived
 * with what was sent. The window title set by that script is how the other methods find the
 * window.
 */
#include "support/shell_terminal.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/run_command.h"
#include "support/wait_until.h"

namespace test {

using namespace std::chrono_literals;

ShellTerminal::ShellTerminal(const std::filesystem::path& dir, const std::string& program,
                             std::size_t bytes)
    : out_(dir / (program + ".typed")) {
  // Turning off icanon passes bytes on without waiting for Enter. head stops after `bytes` bytes,
  // and the sleep then keeps the window open.
  const std::string script = "printf '\\033]0;shell-terminal\\007'; stty -icanon -echo; head -c " +
                             std::to_string(bytes) + " > '" + out_.string() + "'; sleep 60";
  const std::vector<std::string> argv = {program, "-e", "sh", "-c", script};
  pid_ = start_child(
      {.argv = argv, .environment = {{"LANG", "C.UTF-8"}}, .output = dir / (program + ".log")});
}

ShellTerminal::~ShellTerminal() {
  (void)std::system("xdotool search --name '^shell-terminal$' windowkill >/dev/null 2>&1");
  // The terminal is reaped here so that it leaves no zombie.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

bool ShellTerminal::in_front() const {
  return wait_until(
      [] {
        // The line end is part of the comparison because output is untrimmed.
        return run_command("xdotool getactivewindow getwindowname 2>/dev/null").output ==
               "shell-terminal\n";
      },
      20000ms, 20ms);
}

std::string ShellTerminal::received() const {
  std::ifstream in(out_);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool ShellTerminal::receives(const std::string& text) const {
  // The whole file must equal `text`, so a missing, doubled or extra character fails once the 20
  // seconds pass.
  return wait_until([&] { return received() == text; }, 20000ms, 20ms);
}

}  // namespace test
