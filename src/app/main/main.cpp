// The program users run. It answers its command line (`--help`, `--version`, an argument it does
// not take) with nothing but the C++ runtime loaded, and otherwise loads the library that holds the
// program's body (program.cpp) and runs it: the desktop's toolkits, WebKit, the accessibility and
// sound clients come in with that library only. Linked into the program, the dynamic loader mapped
// them all before main, and a `--version` took half a second.
// This stays the executable /proc/self/exe names, by which the updater finds the install it
// replaces and the program it restarts.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/command_line.h"
#include "data_dirs/program_files.h"
#include "main/program_entry.h"

namespace {

constexpr int kStartupFailed = 101;

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const auto command_line =
      app::read_command_line(argc > 0 ? argv[0] : "marrowlight-computer", arguments);
  if (command_line.action == app::CommandLine::Action::print) {
    std::fputs(command_line.text.c_str(), stdout);
    return EXIT_SUCCESS;
  }
  if (command_line.action == app::CommandLine::Action::refuse) {
    std::fputs(command_line.text.c_str(), stderr);
    return 2;
  }

  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    std::fprintf(stderr, "[app] cannot find the program's own folder: %s\n", ec.message().c_str());
    return kStartupFailed;
  }
  const auto library = data_dirs::program_library(self.parent_path());
  // Every symbol bound now: a library that does not fit the program stops it here, with its
  // reason, not at the first call of a missing function.
  void* body = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (body == nullptr) {
    std::fprintf(stderr, "[app] cannot load %s: %s\n", library.c_str(), ::dlerror());
    return kStartupFailed;
  }
  auto* run = reinterpret_cast<decltype(&marrowlight_computer_run)>(::dlsym(body, kProgramEntry));
  if (run == nullptr) {
    std::fprintf(stderr, "[app] cannot load %s: %s\n", library.c_str(), ::dlerror());
    return kStartupFailed;
  }
  // The library stays loaded until the process ends: its objects' exit handlers run after this.
  return run(argc, argv);
}
