#include "support/shell_terminal.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "support/child_process.h"

namespace test {

namespace {

using namespace std::chrono_literals;

template <typename Ready>
bool within(std::chrono::milliseconds limit, Ready ready) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return ready();
}

std::string output_of(const char* command) {
  std::string out;
  if (FILE* pipe = ::popen(command, "r")) {
    char buffer[256];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
      out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

}  // namespace

ShellTerminal::ShellTerminal(const std::filesystem::path& dir, const std::string& program,
                             std::size_t bytes)
    : out_(dir / (program + ".typed")) {
  const std::string script = "printf '\\033]0;shell-terminal\\007'; stty -icanon -echo; head -c " +
                             std::to_string(bytes) + " > '" + out_.string() + "'; sleep 60";
  const std::vector<std::string> argv = {program, "-e", "sh", "-c", script};
  pid_ = start_child(
      {.argv = argv, .environment = {{"LANG", "C.UTF-8"}}, .output = dir / (program + ".log")});
}

ShellTerminal::~ShellTerminal() {
  (void)std::system("xdotool search --name '^shell-terminal$' windowkill >/dev/null 2>&1");
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

bool ShellTerminal::in_front() const {
  return within(20000ms, [] {
    return output_of("xdotool getactivewindow getwindowname 2>/dev/null") == "shell-terminal\n";
  });
}

std::string ShellTerminal::received() const {
  std::ifstream in(out_);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool ShellTerminal::receives(const std::string& text) const {
  return within(20000ms, [&] { return received() == text; });
}

}  // namespace test
