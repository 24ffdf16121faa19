#include "support/pyatspi.h"

#include <unistd.h>

#include <cstdlib>

namespace test {
namespace {

// `text` as one word of a shell command line, whatever it holds.
std::string quoted(const std::string& text) {
  std::string word = "'";
  for (char c : text)
    word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

}  // namespace

CommandResult pyatspi(const std::string& script, const std::vector<std::string>& arguments,
                      PyatspiErrors errors) {
  // From a file rather than `python3 -c`: the script may hold quotes of any kind.
  char path[] = "/tmp/pyatspi-XXXXXX.py";
  const int fd = ::mkstemps(path, 3);
  if (fd < 0) return {};
  const bool written =
      ::write(fd, script.data(), script.size()) == static_cast<ssize_t>(script.size());
  ::close(fd);
  std::string command = "timeout 20 /usr/bin/python3 " + std::string(path);
  for (const auto& argument : arguments)
    command += " " + quoted(argument);
  command += errors == PyatspiErrors::dropped ? " 2>/dev/null" : " 2>&1";
  CommandResult answer = written ? run_command(command) : CommandResult{};
  ::unlink(path);
  return answer;
}

}  // namespace test
