/*
 * Starts a program with posix_spawnp as ChildOptions describes. start_child() makes its own copies
 * of the arguments and environment, builds null-terminated pointer arrays over them, lists the
 * descriptor changes as file actions and spawns. The arrays only point into the strings, which
 * must stay unchanged until the spawn returns. Nothing here waits for the child; that is left to
 * whoever holds the pid.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string_view>

extern "C" char** environ;

namespace test {

namespace {

// The test's environment with `added` replacing or joining its variables.
std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::string>>& added) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view line(*entry);
    const auto name = line.substr(0, line.find('='));
    bool replaced = false;
    for (const auto& variable : added)
      replaced = replaced || variable.first == name;
    // An inherited variable that is also in `added` is left out here and appended below, so the
    // child sees one value: PATH=/bin with PATH=/x added gives only PATH=/x.
    if (!replaced) environment.emplace_back(line);
  }
  for (const auto& [name, value] : added)
    environment.push_back(name + "=" + value);
  return environment;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings)
    out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

pid_t start_child(const ChildOptions& options) {
  if (options.argv.empty()) throw std::runtime_error("no program to start");
  std::vector<std::string> argv = options.argv;
  std::vector<std::string> environment = environment_with(options.environment);
  std::vector<char*> args = pointers(argv);
  std::vector<char*> envp = pointers(environment);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A descriptor passed on keeps its number only if it is not already 3 (dup2 onto itself would
  // leave a close-on-exec flag in place): such a one goes through a copy.
  int fd3 = options.fd3;
  int fd3_copy = -1;
  // The search for a free number starts at 4, so the copy cannot be 3 again; its close-on-exec
  // flag keeps the extra descriptor out of the child.
  if (fd3 == 3) fd3 = fd3_copy = ::fcntl(3, F_DUPFD_CLOEXEC, 4);
  if (options.input_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, options.input_fd, 0);
  } else if (!options.input.empty()) {
    posix_spawn_file_actions_addopen(&actions, 0, options.input.c_str(), O_RDONLY, 0);
  }
  if (options.output_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, options.output_fd, 1);
  } else if (!options.output.empty()) {
    const int flags = O_WRONLY | O_CREAT | (options.append ? O_APPEND : O_TRUNC);
    posix_spawn_file_actions_addopen(&actions, 1, options.output.c_str(), flags, 0600);
  }
  // Actions run in the order they were added, so this must follow the one that sets 1; otherwise 2
  // would copy the test's own output.
  if (options.errors_to_output && (options.output_fd >= 0 || !options.output.empty()))
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  if (fd3 >= 0) posix_spawn_file_actions_adddup2(&actions, fd3, 3);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (options.own_group) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id is the child's pid.
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  pid_t pid = -1;
  // posix_spawnp returns the error number itself, so strerror takes `failed` and not errno. The
  // clean-up comes before the check so that the throw leaks nothing.
  const int failed = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (fd3_copy >= 0) ::close(fd3_copy);
  if (failed != 0)
    throw std::runtime_error("could not start " + options.argv.front() + ": " +
                             std::strerror(failed));
  return pid;
}

}  // namespace test
