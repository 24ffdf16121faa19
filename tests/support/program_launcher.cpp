#include "support/program_launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern "C" char** environ;

namespace test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

void write_private(const fs::path& path, const std::string& text) {
  std::ofstream(path) << text;
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace

fs::path Program::path() {
  return fs::read_symlink("/proc/self/exe").parent_path() / "marrowlight-computer";
}

Program::Program(Options options) : options_(std::move(options)) {
  // Everything the child needs is made before the fork (the test has threads of its own, so the
  // child must not allocate): the arguments and the environment with the test's additions.
  std::vector<std::string> argv;
  if (options_.own_session_bus) argv = {"dbus-run-session", "--"};
  argv.push_back(path().string());
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view line(*entry);
    const auto name = line.substr(0, line.find('='));
    bool replaced = false;
    for (const auto& added : options_.environment)
      replaced = replaced || added.first == name;
    if (!replaced) environment.emplace_back(line);
  }
  for (const auto& [name, value] : options_.environment)
    environment.push_back(name + "=" + value);
  std::vector<char*> args;
  for (auto& a : argv)
    args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : environment)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string output = options_.output.string();
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setpgid(0, 0);
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execvpe(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::setpgid(pid_, pid_);
}

Program::~Program() {
  stop();
}

std::string Program::state() {
  if (!status_ && pid_ > 0) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
  }
  if (!status_) return "running";
  if (WIFSIGNALED(*status_)) return "killed by signal " + std::to_string(WTERMSIG(*status_));
  return "exited " + std::to_string(WEXITSTATUS(*status_));
}

void Program::stop() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!status_ && ::waitpid(pid_, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  // Web processes that outlived the program.
  ::kill(-pid_, SIGKILL);
  pid_ = -1;
}

std::string Program::output() const {
  std::ifstream in(options_.output);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Program::output_shows(std::string_view text, std::chrono::milliseconds bound) const {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (output().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

std::optional<std::string> Program::line_after(std::string_view marker,
                                               std::chrono::milliseconds bound) const {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    const std::string out = output();
    if (const auto at = out.find(marker); at != std::string::npos) {
      if (const auto end = out.find('\n', at); end != std::string::npos)
        return out.substr(at + marker.size(), end - at - marker.size());
    }
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(50ms);
  }
}

fs::path sign_in_account(const TempHome& home, const std::string& account,
                         const std::string& token) {
  const fs::path data = home.data_home() / "com.marrowlight.computer";
  fs::create_directories(data / "users" / account);
  write_private(data / "session", token);
  write_private(data / "active-account", account);
  return data;
}

}  // namespace test
