// The tree of the program: src/ holds one folder per layer (in the order cmake/layers.cmake
// lists them, from the base up) and each layer's folders are its modules. A module includes only
// headers of its own layer and of the layers below it (the build enforces it too), and no module
// includes a module that includes it back, directly or through others. Each test names what
// offends with its file and line.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "support/source_dir.h"

namespace {

namespace fs = std::filesystem;

// The first three tests check this real source tree. The helpers below take a root as parameter,
// which lets the last test run them on a FixtureTree.
const fs::path kRoot = fs::path(test::source_dir());

// The layers from the base up, as cmake/layers.cmake lists them.
std::vector<std::string> layers_in_order(const fs::path& root) {
  // A file that can't be opened gives empty text, so the search below fails and the result is an
  // empty list, the same as for a file without the list.
  std::ifstream in(root / "cmake" / "layers.cmake");
  std::stringstream text;
  text << in.rdbuf();
  const std::string whole = text.str();
  std::smatch match;
  // The group runs to the first closing parenthesis and may span lines. "set(MARROWLIGHT_LAYERS
  // base top)" yields " base top", which the stream below splits at whitespace into base and top.
  if (!std::regex_search(whole, match, std::regex(R"re(set\(MARROWLIGHT_LAYERS([^)]*)\))re")))
    return {};
  std::vector<std::string> layers;
  std::istringstream names(match[1].str());
  for (std::string name; names >> name;)
    layers.push_back(name);
  return layers;
}

// Modules are keyed by bare name because an include such as "beta/b.h" names the module without
// its layer. Module names must therefore be unique across layers.
struct Tree {
  std::map<std::string, std::size_t> layer_of_module;  // module -> index of its layer
  std::vector<std::string> problems;                   // folders out of place
};

// The entries of a folder in name order.
std::vector<fs::directory_entry> sorted_entries(const fs::path& folder) {
  // Directory iteration has no specified order, so sorting keeps the results the same on each
  // machine. A missing folder throws here, so read_tree tests a layer's folder before listing it.
  std::vector<fs::directory_entry> entries(fs::directory_iterator(folder), {});
  std::sort(entries.begin(), entries.end());
  return entries;
}

Tree read_tree(const fs::path& root, const std::vector<std::string>& layers) {
  Tree tree;
  const fs::path src = root / "src";
  for (const auto& entry : sorted_entries(src)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_directory() || std::find(layers.begin(), layers.end(), name) == layers.end())
      tree.problems.push_back("src/" + name + " is no layer of cmake/layers.cmake");
  }
  // From the base up, so that of two modules of one name the higher one is reported.
  for (std::size_t layer = 0; layer < layers.size(); ++layer) {
    // A listed layer without a folder is passed over here; TheTreeHoldsModulesInLayers reports it.
    if (!fs::is_directory(src / layers[layer])) continue;
    for (const auto& module : sorted_entries(src / layers[layer])) {
      const std::string where = "src/" + layers[layer] + "/" + module.path().filename().string();
      if (!module.is_directory()) {
        tree.problems.push_back(where + " is in no module");
        continue;
      }
      // emplace keeps an existing entry, so the lower layer keeps the name. With beta in both base
      // and top, beta stays at index 0 and src/top/beta becomes a problem.
      const auto [known, added] =
          tree.layer_of_module.emplace(module.path().filename().string(), layer);
      if (!added)
        tree.problems.push_back(where + ": a module of that name is in " + layers[known->second]);
    }
  }
  std::sort(tree.problems.begin(), tree.problems.end());
  return tree;
}

// One include of another module: "src/<layer>/<module>/<file>:<line> includes "<header>"".
struct Include {
  std::string from;
  std::string to;
  std::string where;
};

// Collects the quoted includes that cross from one module to another, in order of file and then
// line. Files are read as plain text: the included header need not exist, and conditional
// compilation is not evaluated.
std::vector<Include> module_includes(const fs::path& root, const Tree& tree) {
  // The group takes the first folder of a quoted path. Includes in angle brackets, and quoted
  // names without a slash, don't match.
  const std::regex include_line(R"re(^\s*#\s*include\s+"([^"/]+)/[^"]+")re");
  std::vector<Include> includes;
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(root / "src")) {
    const auto ext = entry.path().extension();
    if (entry.is_regular_file() && (ext == ".h" || ext == ".cpp" || ext == ".in"))
      files.push_back(entry.path());
  }
  // module_cycles keeps the first include it meets for each pair of modules, so this order decides
  // which file and line a cycle report shows.
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    const fs::path relative = fs::relative(file, root);
    auto part = relative.begin();  // src / layer / module / ...
    // A file needs at least src, layer, module and file name. src/top/loose.h has three parts and
    // belongs to no module, so it is skipped here; read_tree already lists it as a problem.
    if (std::distance(part, relative.end()) < 4) continue;
    const std::string from = std::next(part, 2)->string();
    std::ifstream in(file);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      std::smatch match;
      if (!std::regex_search(line, match, include_line)) continue;
      const std::string to = match[1].str();
      // Includes within the module are dropped, so no module ever has an edge to itself. First
      // folders that aren't known modules are dropped too.
      if (to == from || !tree.layer_of_module.contains(to)) continue;
      const std::string header = line.substr(line.find('"'), line.rfind('"') - line.find('"') + 1);
      includes.push_back(
          {from, to, relative.string() + ":" + std::to_string(number) + " includes " + header});
    }
  }
  return includes;
}

std::vector<std::string> upward_includes(const Tree& tree, const std::vector<Include>& includes,
                                         const std::vector<std::string>& layers) {
  std::vector<std::string> offences;
  for (const Include& include : includes) {
    const std::size_t from = tree.layer_of_module.at(include.from);
    const std::size_t to = tree.layer_of_module.at(include.to);
    // Indexes grow from the base up and equal ones are allowed. In the fixture, delta in base (0)
    // including top (1) is an offence, while top including delta is not.
    if (to > from)
      offences.push_back(include.where + " (" + layers[to] + " is above " + layers[from] + ")");
  }
  return offences;
}

// Each group of modules that reach each other through their includes, as one cycle through the
// group with the include that makes each step (the first one in file order).
std::vector<std::string> module_cycles(const std::vector<Include>& includes) {
  std::map<std::string, std::map<std::string, std::string>> edges;  // from -> to -> where
  // emplace ignores a pair already present, so the first include in file order stands for the
  // edge.
  for (const Include& include : includes)
    edges[include.from].emplace(include.to, include.where);

  // Tarjan's strongly connected components.
  std::map<std::string, int> index, low;
  std::set<std::string> on_stack;
  std::vector<std::string> stack;
  std::vector<std::vector<std::string>> groups;
  int next = 0;
  // low[module] becomes the smallest index reachable through the modules still on the stack.
  // Looking up edges[module] may add an empty entry for a module without includes; that is
  // harmless in mid-loop, since inserting into a std::map leaves its iterators and references
  // valid.
  std::function<void(const std::string&)> visit = [&](const std::string& module) {
    index[module] = low[module] = next++;
    stack.push_back(module);
    on_stack.insert(module);
    for (const auto& [to, where] : edges[module]) {
      if (!index.contains(to)) {
        visit(to);
        low[module] = std::min(low[module], low[to]);
      } else if (on_stack.contains(to)) {
        low[module] = std::min(low[module], index[to]);
      }
    }
    // A smaller low means this module reaches an earlier one, so it stays on the stack until that
    // group's first visited module collects it.
    if (low[module] != index[module]) return;
    std::vector<std::string> group;
    std::string member;
    do {
      member = stack.back();
      stack.pop_back();
      on_stack.erase(member);
      group.push_back(member);
    } while (member != module);
    // A group of one is no cycle, as edges from a module to itself were never recorded.
    if (group.size() > 1) groups.push_back(group);
  };
  // The names are copied before the search because visit can add keys to edges.
  std::vector<std::string> modules;
  for (const auto& [from, to] : edges)
    modules.push_back(from);
  for (const std::string& module : modules)
    if (!index.contains(module)) visit(module);

  std::vector<std::string> reports;
  for (std::vector<std::string>& group : groups) {
    // Starting from the alphabetically first member makes the report independent of the order in
    // which the search found the group.
    std::sort(group.begin(), group.end());
    const std::set<std::string> members(group.begin(), group.end());
    // The shortest way from the group's first module back to it, inside the group.
    const std::string start = group.front();
    // Records the step that first reached each module and also serves as the visited set. The
    // start is left out at first, so the edge that returns to it is accepted and closes the cycle.
    std::map<std::string, std::string> came_from;
    std::vector<std::string> frontier = {start};
    bool closed = false;
    // Each round goes one include further, so the first return to the start is a shortest one.
    // Members of a group all reach each other, so a return always exists. Other cycles in the same
    // group are not reported, and may appear once this one is broken.
    while (!frontier.empty() && !closed) {
      std::vector<std::string> further;
      for (const std::string& module : frontier) {
        for (const auto& [to, where] : edges[module]) {
          if (!members.contains(to) || came_from.contains(to)) continue;
          came_from[to] = module;
          if (to == start) {
            closed = true;
            break;
          }
          further.push_back(to);
        }
        if (closed) break;
      }
      frontier = std::move(further);
    }
    // The steps are followed backwards and then turned round behind the start. For alpha, beta and
    // gamma the walk gives alpha, gamma, beta, and the reversal gives alpha, beta, gamma.
    std::vector<std::string> path = {start};
    for (std::string at = came_from[start]; at != start; at = came_from[at])
      path.push_back(at);
    std::reverse(path.begin() + 1, path.end());
    std::string report = "cycle:";
    for (const std::string& module : path)
      report += " " + module + " ->";
    report += " " + start;
    // The modulo wraps the last step to the start, so gamma is paired with alpha.
    for (std::size_t i = 0; i < path.size(); ++i)
      report += "\n  " + edges[path[i]][path[(i + 1) % path.size()]];
    reports.push_back(report);
  }
  // Groups come in the order the search closes them; sorting the texts orders the reports by their
  // first module.
  std::sort(reports.begin(), reports.end());
  return reports;
}

// Puts a newline after every item, the last included, so the expected texts below end in one. An
// empty list gives an empty string.
std::string lines(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items)
    text += item + "\n";
  return text;
}

// A small tree written for one test and removed after it.
class FixtureTree {
 public:
  // The process id keeps test processes running at the same time apart. Two FixtureTrees in one
  // process would share the folder, so only one may exist at a time. Anything left under the same
  // name is removed first.
  FixtureTree() : root_(fs::temp_directory_path() / ("layers-test-" + std::to_string(::getpid()))) {
    fs::remove_all(root_);
    write("cmake/layers.cmake", "set(MARROWLIGHT_LAYERS base top)\n");
  }
  ~FixtureTree() { fs::remove_all(root_); }
  void write(const std::string& relative, const std::string& text) {
    fs::create_directories((root_ / relative).parent_path());
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // check reads it. An existing file is overwritten.
    std::ofstream(root_ / relative) << text;
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

TEST(Layers, TheTreeHoldsModulesInLayers) {
  const std::vector<std::string> layers = layers_in_order(kRoot);
  // Stops here on an empty list, since every folder in src/ would otherwise be reported as no
  // layer.
  ASSERT_FALSE(layers.empty()) << "no MARROWLIGHT_LAYERS in cmake/layers.cmake";
  const Tree tree = read_tree(kRoot, layers);
  EXPECT_TRUE(tree.problems.empty()) << lines(tree.problems);
  for (const std::string& layer : layers)
    EXPECT_TRUE(fs::is_directory(kRoot / "src" / layer)) << "no folder src/" << layer;
}

TEST(Layers, NoIncludePointsUp) {
  const std::vector<std::string> layers = layers_in_order(kRoot);
  const Tree tree = read_tree(kRoot, layers);
  // The modules and the includes must come from the same root, as upward_includes looks up both
  // ends of each include in the tree.
  const auto offences = upward_includes(tree, module_includes(kRoot, tree), layers);
  EXPECT_TRUE(offences.empty()) << lines(offences);
}

TEST(Layers, NoModuleIncludesItselfThroughOthers) {
  const Tree tree = read_tree(kRoot, layers_in_order(kRoot));
  const auto cycles = module_cycles(module_includes(kRoot, tree));
  EXPECT_TRUE(cycles.empty()) << lines(cycles);
}

TEST(Layers, TheChecksNameEachOffenceWithItsFileAndLine) {
  FixtureTree fixture;
  // alpha, beta and gamma form the first cycle, all within base, so none of these includes points
  // up.
  fixture.write("src/base/alpha/a.h", "#pragma once\n#include \"beta/b.h\"\n");
  fixture.write("src/base/beta/b.cpp", "#include \"beta/b.h\"\n#include \"gamma/c.h\"\n");
  fixture.write("src/base/beta/b.h", "#include <vector>\n");
  // gamma also closes a shorter cycle with beta, but the report starts from alpha and so shows the
  // one through all three.
  fixture.write("src/base/gamma/c.h", "#include \"alpha/a.h\"\n#include \"beta/b.h\"\n");
  // delta includes alpha, but nothing in alpha's group leads back to delta, so the two cycles stay
  // separate.
  fixture.write("src/base/delta/d.cpp", "#include \"alpha/a.h\"\n#include \"top/t.h\"\n");
  // Pointing down is allowed by layer, yet with delta's include of top it closes the second cycle.
  fixture.write("src/top/top/t.h", "#include \"delta/d.h\"\n");
  // This file and the next two each cause one folder problem and include nothing, so they add no
  // edges.
  fixture.write("src/top/beta/x.h", "\n");
  fixture.write("src/stray/s.h", "\n");
  fixture.write("src/top/loose.h", "\n");

  const std::vector<std::string> layers = layers_in_order(fixture.root());
  EXPECT_EQ(layers, (std::vector<std::string>{"base", "top"}));
  const Tree tree = read_tree(fixture.root(), layers);
  EXPECT_EQ(lines(tree.problems),
            "src/stray is no layer of cmake/layers.cmake\n"
            "src/top/beta: a module of that name is in base\n"
            "src/top/loose.h is in no module\n");
  const auto includes = module_includes(fixture.root(), tree);
  EXPECT_EQ(lines(upward_includes(tree, includes, layers)),
            "src/base/delta/d.cpp:2 includes \"top/t.h\" (top is above base)\n");
  // Only the include that makes each step is listed; gamma's include of beta and delta's of alpha
  // lie on neither reported path.
  EXPECT_EQ(lines(module_cycles(includes)),
            "cycle: alpha -> beta -> gamma -> alpha\n"
            "  src/base/alpha/a.h:2 includes \"beta/b.h\"\n"
            "  src/base/beta/b.cpp:2 includes \"gamma/c.h\"\n"
            "  src/base/gamma/c.h:1 includes \"alpha/a.h\"\n"
            "cycle: delta -> top -> delta\n"
            "  src/base/delta/d.cpp:2 includes \"top/t.h\"\n"
            "  src/top/top/t.h:1 includes \"delta/d.h\"\n");
}

}  // namespace
