/*
 * Starts the program as the leader's process group, watches it through waitpid and its output
 * file, and ends the group on destruction. The waiting methods poll against a steady clock
 * deadline and read the whole output file again each round. With a session bus of its own, the
 * direct child is dbus-run-session, so stop() looks the program up in /proc first. The free
 * functions at the end lay down the account files and are to be called before the program starts.
 */
#include "support/program_launcher.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "support/child_process.h"

namespace test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The child of `parent` that runs the program, if it runs yet (dbus-run-session starts it).
std::optional<pid_t> program_under(pid_t parent) {
  // Errors are collected and not thrown, because processes may vanish while /proc is being read;
  // such an entry is skipped.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid ...": the name may hold blanks and parentheses, so it is read up to
    // the last parenthesis.
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    // For "41 (a) b) S 7 ..." the rest is " S 7 ...", giving state S and parent 7.
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    pid_t ppid = 0;
    if (!(rest >> state >> ppid) || ppid != parent) continue;
    std::error_code link_ec;
    // Only the file name is compared. An unreadable link gives an empty path, which does not
    // match.
    if (fs::read_symlink(entry.path() / "exe", link_ec).filename() != Program::path().filename())
      continue;
    return static_cast<pid_t>(std::stoi(line.substr(0, open)));
  }
  return std::nullopt;
}

}  // namespace

fs::path Program::path() {
  // Taken from the running executable's own link, so the working directory does not matter.
  return fs::read_symlink("/proc/self/exe").parent_path() / "marrowlight-computer";
}

Program::Program(Options options) : options_(std::move(options)) {
  std::vector<std::string> argv;
  if (options_.own_session_bus) argv = {"dbus-run-session", "--"};
  argv.push_back(path().string());
  // Having its own group makes pid_ the group's id as well, which the kill(-pid_) calls in stop()
  // rely on.
  pid_ = start_child({.argv = std::move(argv),
                      .environment = options_.environment,
                      .output = options_.output,
                      .own_group = true});
}

Program::~Program() {
  stop();
}

std::string Program::state() {
  // A child can be reaped only once, so its status is kept and later calls answer from it. With
  // WNOHANG, waitpid gives 0 while the child runs.
  if (!status_ && pid_ > 0) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
  }
  if (!status_) return "running";
  if (WIFSIGNALED(*status_)) return "killed by signal " + std::to_string(WTERMSIG(*status_));
  return "exited " + std::to_string(WEXITSTATUS(*status_));
}

bool Program::ended_within(std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // Goes through state(), so an ending seen here is also recorded for stop().
  while (state() == "running") {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

void Program::stop() {
  // Makes a second call harmless, such as the destructor's after an explicit stop(): pid_ is -1 by
  // then and no longer names a group.
  if (pid_ <= 0) return;
  // Under dbus-run-session, SIGTERM to the group ends dbus-run-session at once, and waiting for it
  // would not wait for the program: its quit would be cut short by the SIGKILL below. The program
  // alone is asked to quit then; dbus-run-session ends once it has, with its status.
  const std::optional<pid_t> program =
      options_.own_session_bus ? program_under(pid_) : std::optional<pid_t>(-pid_);
  ::kill(program.value_or(-pid_), SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // If state() has already reaped the child, status_ is set and there is nothing to wait for.
  // Otherwise 0 means that it still runs.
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
      // Without a line end the line may be half written, so the loop reads again. With marker
      // "port ", the output "port 80\n" gives "80".
      if (const auto end = out.find('\n', at); end != std::string::npos)
        return out.substr(at + marker.size(), end - at - marker.size());
    }
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(50ms);
  }
}

void write_private(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  // Set after writing, replacing whatever mode the umask left, so the file ends up as 0600.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

fs::path sign_in_account(const TempHome& home, const std::string& account,
                         const std::string& token) {
  const fs::path data = home.data_home() / "com.marrowlight.computer";
  // Creates the data folder too, which the two files written next need.
  fs::create_directories(data / "users" / account);
  write_private(data / "session", token);
  write_private(data / "active-account", account);
  return data;
}

}  // namespace test
