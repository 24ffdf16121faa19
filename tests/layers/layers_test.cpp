// The layers of the program, from the base up: a module includes only headers of its own layer and
// of the layers below it. The build enforces the same table (cmake/layers.cmake); this test names
// each offending include with its file and line, and notices a module that belongs to no layer.
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/source_dir.h"

namespace {

namespace fs = std::filesystem;

// Layer numbers from the base up; modules of one layer may include each other.
const std::map<std::string, int> kLayerOf = {
    // 1. base: foundations and the vocabulary every module registers commands and events through
    {"core", 1},
    {"rt", 1},
    {"net", 1},
    {"bridge", 1},
    {"data_dirs", 1},
    // 2. platform: interfaces to the operating system, no toolkit headers
    {"platform", 2},
    // 3. protocol: the model, the backend, the workspace tools, the DevTools protocol
    {"api", 3},
    {"backend", 3},
    {"marrowlight", 3},
    {"devtools", 3},
    // 4. memory
    {"storage", 4},
    {"inbox", 4},
    // 5. elements and drivers
    {"ui_snapshot", 5},
    {"ui_tools", 5},
    {"image_view", 5},
    {"browser", 5},
    {"ax", 5},
    {"keys", 5},
    {"computer", 5},
    {"settle", 5},
    {"clipboard", 5},
    {"panels", 5},
    {"floating_bar", 5},
    {"permissions", 5},
    {"voice", 5},
    {"transcription", 5},
    {"pcm", 5},
    {"dictation_flow", 5},
    {"dictation_inject", 5},
    {"dictation_settings", 5},
    {"voice_cmd", 5},
    // 6. policy
    {"tool_policy", 6},
    {"approvals", 6},
    {"bash", 6},
    // 7. the run
    {"agent", 7},
    {"decide", 7},
    {"run_context", 7},
    {"pause", 7},
    {"run_report", 7},
    {"run_mode", 7},
    {"computer_step", 7},
    // 8. the Linux implementations of the platform interfaces
    {"platform_linux", 8},
    // 9. the composition root and the program's entry point
    {"app", 9},
    {"tray", 9},
    {"updater", 9},
    {"main", 9},
};

const fs::path kSources = fs::path(test::source_dir()) / "src";

// The first folder of a path relative to src/.
std::string module_of(const fs::path& relative) {
  return relative.begin()->string();
}

TEST(Layers, EveryModuleBelongsToALayer) {
  for (const auto& entry : fs::directory_iterator(kSources)) {
    if (!entry.is_directory()) continue;
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(kLayerOf.contains(name)) << "src/" << name << " is in no layer";
  }
}

TEST(Layers, NoIncludePointsUp) {
  const std::regex include_line(R"re(^\s*#\s*include\s+"([^"]+)")re");
  std::vector<std::string> offences;
  for (const auto& entry : fs::recursive_directory_iterator(kSources)) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp" && ext != ".in")) continue;
    const fs::path relative = fs::relative(entry.path(), kSources);
    if (relative.begin() == std::prev(relative.end())) continue;  // files at the top of src/
    const auto from = kLayerOf.find(module_of(relative));
    if (from == kLayerOf.end()) continue;  // reported by the test above
    std::ifstream in(entry.path());
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      std::smatch match;
      if (!std::regex_search(line, match, include_line)) continue;
      const fs::path target(match[1].str());
      if (target.begin() == std::prev(target.end())) continue;  // a file next to this one
      const auto to = kLayerOf.find(module_of(target));
      if (to == kLayerOf.end()) continue;  // a generated or third-party header
      if (to->second > from->second) {
        offences.push_back("src/" + relative.string() + ":" + std::to_string(number) +
                           " includes \"" + target.string() + "\" (" + to->first + " is above " +
                           from->first + ")");
      }
    }
  }
  std::string report;
  for (const auto& offence : offences)
    report += offence + "\n";
  EXPECT_TRUE(offences.empty()) << report;
}

}  // namespace
