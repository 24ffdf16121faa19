// A program a test starts beside itself (Xvfb, a fixture app, the program under test).
//
// It is started with posix_spawn, not fork and exec: the test has threads of its own, and a
// forked child that allocates, sets a variable or opens a stream before exec can hang for good
// on a lock another thread held at the fork. Everything the child gets is made here, beforehand.
//
//   int fds[2];
//   ::pipe2(fds, O_CLOEXEC);
//   const pid_t xvfb = test::start_child({.argv = {"Xvfb", "-displayfd", "3"}, .fd3 = fds[1]});
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace test {

struct ChildOptions {
  // argv[0] is looked up on PATH unless it holds a slash.
  std::vector<std::string> argv;
  // Set on top of the test's own environment.
  std::vector<std::pair<std::string, std::string>> environment;
  // Standard input read from this file; empty: the test's own.
  std::filesystem::path input;
  // Standard input read from this descriptor instead (a pipe's end the test writes).
  int input_fd = -1;
  // Standard output written to this file (created private, emptied unless `append`); empty: the
  // test's own. "/dev/null" makes the child quiet.
  std::filesystem::path output;
  bool append = false;
  // Standard error to the output too.
  bool errors_to_output = true;
  // Standard output to this descriptor instead (a pipe's end the test reads).
  int output_fd = -1;
  // Given to the child as its descriptor 3 (for -displayfd 3).
  int fd3 = -1;
  // In a process group of its own, so that the test can signal it with everything it started.
  bool own_group = false;
};

// The child's pid. Throws std::runtime_error when it could not be started (the program not found,
// say), which fails the test: a pid of -1 passed on to kill() would signal every process.
pid_t start_child(const ChildOptions& options);

}  // namespace test
