// A terminal on the test desktop whose shell hands what it gets, key by key, to a file: the
// window is titled "shell-terminal" once it reads. Long texts reach terminals another way than
// other apps (ctrl+v is a key of its own to a shell), so the paste is checked against one.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>

namespace test {

class ShellTerminal {
 public:
  // Starts `program` (xterm, or another terminal taking "-e") in `dir`; the shell reads `bytes`.
  ShellTerminal(const std::filesystem::path& dir, const std::string& program, std::size_t bytes);
  ~ShellTerminal();
  ShellTerminal(const ShellTerminal&) = delete;
  ShellTerminal& operator=(const ShellTerminal&) = delete;

  // Its window is in front and has the keyboard, within 20 s.
  bool in_front() const;
  // What the shell got so far.
  std::string received() const;
  // True once the shell got exactly `text`, within 20 s.
  bool receives(const std::string& text) const;

 private:
  std::filesystem::path out_;
  pid_t pid_ = 0;
};

}  // namespace test
