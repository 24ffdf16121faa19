/*
 * Runs a shell command to its end, gathers its output, and offers it trimmed or split into lines.
 */
#include "support/run_command.h"

#include <sys/wait.h>

#include <cstdio>
#include <sstream>

namespace test {

std::string CommandResult::trimmed() const {
  std::string text = output;
  while (!text.empty() && text.back() == '\n')
    text.pop_back();
  return text;
}

std::vector<std::string> CommandResult::lines() const {
  std::istringstream in(output);
  std::vector<std::string> all;
  for (std::string line; std::getline(in, line);)
    all.push_back(line);
  return all;
}

CommandResult run_command(const std::string& command) {
  CommandResult result;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    // Read until fread gives 0, before pclose, so that the command cannot stall on a full pipe.
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
      result.output.append(buffer, n);
    const int status = ::pclose(pipe);
    // "exit 3" gives 3; a shell ended by a signal gives -1, as does a failed popen through the
    // default.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return result;
}

}  // namespace test
