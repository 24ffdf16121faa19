/*
 * Checks how an argument list becomes an action with its text, and holds the help text and the
 * version against what the rest of the program says. The program name is passed beside the
 * arguments, not among them, and comes back in the refusals and the usage line. The last test
 * reads the front end's package file from the source tree, so it needs that tree when it runs and
 * not just the built program.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/config.h"
#include "support/source_dir.h"

namespace {

using Action = app::CommandLine::Action;

TEST(CommandLine, HelpAndVersionPrintOtherArgumentsAreRefused) {
  const std::string refused_x =
      "ml: unrecognised argument '-x'\nTry 'ml --help' for more information.\n";
  struct Case {
    std::vector<std::string_view> arguments;
    Action action;
    std::string text;  // empty: the help text
  };
  // Options match whole, so --versions is refused and not taken for --version. A second argument
  // is refused even when it is a known option: --help --version names --version.
  const Case cases[] = {
      {{}, Action::start, ""},
      {{"--version"}, Action::print, "Marrowlight Computer 0.2.4\n"},
      {{"--help"}, Action::print, app::help_text("ml")},
      {{"-h"}, Action::print, app::help_text("ml")},
      {{"-x"}, Action::refuse, refused_x},
      {{"--version", "-x"}, Action::refuse, refused_x},
      {{"--help", "--version"},
       Action::refuse,
       "ml: unrecognised argument '--version'\nTry 'ml --help' for more information.\n"},
      {{"--versions"},
       Action::refuse,
       "ml: unrecognised argument '--versions'\nTry 'ml --help' for more information.\n"},
  };
  for (const auto& c : cases) {
    const auto got = app::read_command_line("ml", c.arguments);
    EXPECT_EQ(got.action, c.action) << testing::PrintToString(c.arguments);
    EXPECT_EQ(got.text, c.text) << testing::PrintToString(c.arguments);
  }
}

TEST(CommandLine, HelpSaysHowToStartAndEveryVariableTheProgramReads) {
  const std::string help = app::help_text("marrowlight-computer");
  EXPECT_TRUE(help.starts_with("Marrowlight Computer 0.2.4: a desktop agent for clinicians."))
      << help;
  // The newlines on both sides pin the usage as a whole line of its own.
  EXPECT_NE(help.find("\nUsage: marrowlight-computer [--help | --version]\n"), std::string::npos);
  for (const char* variable :
       {"MARROWLIGHT_API_URL", "HTTPS_PROXY", "HTTP_PROXY", "NO_PROXY", "DISPLAY", "XDG_DATA_HOME",
        "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "PATH", "HOME"}) {
    // Each variable begins a line of the environment list or follows another on it.
    const bool listed = help.find(std::string("\n  ") + variable) != std::string::npos ||
                        help.find(std::string(", ") + variable) != std::string::npos;
    EXPECT_TRUE(listed) << variable;
  }
  EXPECT_NE(help.find("(default https://api.marrowlight.com)"), std::string::npos);
}

// The version lives in the front end's package file only; the build, the configuration and the
// front end must not drift apart.
TEST(CommandLine, TheVersionIsTheFrontEndsVersion) {
  std::ifstream file(test::source_dir() + "/frontend/package.json");
  std::stringstream text;
  text << file.rdbuf();
  // A package file that could not be read leaves the text empty, and parsing that throws, so the
  // test fails instead of comparing nothing.
  const auto package = nlohmann::json::parse(text.str());
  const std::string version = package.at("version");
  EXPECT_EQ(app::build_app_config().version, version);
  EXPECT_EQ(app::read_command_line("ml", std::vector<std::string_view>{"--version"}).text,
            "Marrowlight Computer " + version + "\n");
}

}  // namespace
