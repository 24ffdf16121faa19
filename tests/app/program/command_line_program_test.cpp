// The built program answers its command line before any desktop library is loaded: `--version`,
// `--help` and a refused argument load none of them, and only a start loads them, with the
// program's library. What loads is what the dynamic loader says it loaded (LD_DEBUG=files), not
// what the files say they need.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "core/process.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;

fs::path built_program() {
  return fs::read_symlink("/proc/self/exe").parent_path() / "marrowlight-computer";
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Ran {
  int exit_code = -1;
  std::string out, err;
  // The desktop libraries among the files the loader loaded.
  std::vector<std::string> desktop_libraries;
};

// Runs `program` with `arguments` and `environment`; the loader writes what it loads to files
// named loader.<pid> in the temporary home.
Ran run(const test::TempHome& home, const fs::path& program, std::vector<std::string> arguments,
        std::map<std::string, std::optional<std::string>> environment = {}) {
  const fs::path log = home.root() / "loader";
  environment["LD_DEBUG"] = "files";
  environment["LD_DEBUG_OUTPUT"] = log.string();
  arguments.insert(arguments.begin(), program.string());
  auto exit = core::run_process({.argv = arguments, .environment = environment});
  EXPECT_TRUE(exit && exit->exit_code) << program;
  Ran ran;
  if (!exit || !exit->exit_code) return ran;
  ran.exit_code = *exit->exit_code;
  ran.out = exit->out.bytes;
  ran.err = exit->err.bytes;
  std::string loaded;
  for (const auto& entry : fs::directory_iterator(home.root())) {
    if (entry.path().filename().string().starts_with("loader.")) {
      loaded += read_file(entry.path());
      fs::remove(entry.path());
    }
  }
  EXPECT_NE(loaded.find("file="), std::string::npos) << "the loader wrote nothing";
  for (const char* library : {"libgtk-3.so", "libwebkit2gtk-4.1.so", "libjavascriptcoregtk-4.1.so",
                              "libvips.so", "libatspi.so", "libpulse.so",
                              "libayatana-appindicator3.so", "libX11.so", "libcanberra.so"}) {
    if (loaded.find(std::string("file=") + library) != std::string::npos)
      ran.desktop_libraries.push_back(library);
  }
  return ran;
}

TEST(ProgramCommandLine, IsAnsweredWithNoDesktopLibraryLoaded) {
  test::TempHome home;
  const fs::path program = built_program();
  const std::string name = program.string();
  struct Case {
    std::vector<std::string> arguments;
    int exit_code;
    std::string out, err;
  };
  const Case cases[] = {
      {{"--version"}, 0, "Marrowlight Computer 0.2.4\n", ""},
      {{"--help"}, 0, app::help_text(name), ""},
      {{"--frobnicate"},
       2,
       "",
       name + ": unrecognised argument '--frobnicate'\nTry '" + name +
           " --help' for more information.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    const Ran ran = run(home, program, c.arguments);
    EXPECT_EQ(ran.exit_code, c.exit_code);
    EXPECT_EQ(ran.out, c.out);
    EXPECT_EQ(ran.err, c.err);
    EXPECT_EQ(ran.desktop_libraries, std::vector<std::string>{});
  }
}

// The same check sees the desktop's libraries come in once the program starts for real (here
// only as far as its first check, of the backend address, which stops it).
TEST(ProgramCommandLine, AStartLoadsTheDesktopLibrariesWithTheProgramsLibrary) {
  test::TempHome home;
  const Ran ran = run(home, built_program(), {},
                      {{"MARROWLIGHT_API_URL", "http://bad host"},
                       {"XDG_RUNTIME_DIR", home.root().string()},
                       {"DISPLAY", ""}});
  EXPECT_EQ(ran.exit_code, 101);
  EXPECT_EQ(ran.err, "[app] MARROWLIGHT_API_URL is not a web address\n");
  for (const char* library : {"libgtk-3.so", "libwebkit2gtk-4.1.so"}) {
    EXPECT_NE(std::ranges::find(ran.desktop_libraries, library), ran.desktop_libraries.end())
        << library;
  }
}

// Only an unset or empty MARROWLIGHT_API_URL means the built-in address: any other value that is
// no address stops the start with a line naming the variable, before any request could carry the
// session's token (the port 99999 would have been taken as 34463).
TEST(ProgramCommandLine, ABackendAddressThatIsNoAddressStopsTheStartWithStatus101) {
  test::TempHome home;
  struct Case {
    std::string value;
    std::string err;
  };
  const Case cases[] = {
      {"http://127.0.0.1:99999", "[app] MARROWLIGHT_API_URL names a port outside 1 to 65535\n"},
      {"https://api.example.com:0/", "[app] MARROWLIGHT_API_URL names a port outside 1 to 65535\n"},
      {"///", "[app] MARROWLIGHT_API_URL is not a web address\n"},
      {"https://api.example.com/\xff", "[app] MARROWLIGHT_API_URL is not UTF-8 text\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const Ran ran = run(home, built_program(), {},
                        {{"MARROWLIGHT_API_URL", c.value},
                         {"XDG_RUNTIME_DIR", home.root().string()},
                         {"DISPLAY", ""}});
    EXPECT_EQ(ran.exit_code, 101);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, c.err);
  }
}

// A program whose library is not where it looks still answers its command line, and otherwise
// stops with one line naming the library and the loader's reason, and the start-up failure status.
TEST(ProgramCommandLine, WithoutItsLibraryItStopsWithOneLineAndStatus101) {
  test::TempHome home;
  const fs::path alone = home.root() / "alone";
  fs::create_directories(alone);
  fs::copy_file(built_program(), alone / "marrowlight-computer");
  const fs::path program = alone / "marrowlight-computer";
  const std::string library = (alone / "libmarrowlight-computer.so").string();

  const Ran version = run(home, program, {"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "Marrowlight Computer 0.2.4\n");

  const Ran started = run(home, program, {});
  EXPECT_EQ(started.exit_code, 101);
  EXPECT_EQ(started.out, "");
  EXPECT_EQ(started.err, "[app] cannot load " + library + ": " + library +
                             ": cannot open shared object file: No such file or directory\n");
}

}  // namespace
