// Which of the desktop's tools the model is pointed to: only those this computer has.
#include "linux_system/desktop_tools.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/temp_home.h"

namespace {

// An executable file (or, with `executable` false, a plain one) named `name` in `folder`.
void place_tool(const std::filesystem::path& folder, const std::string& name,
                bool executable = true) {
  std::filesystem::create_directories(folder);
  const auto file = folder / name;
  std::ofstream(file) << "#!/bin/sh\nexit 0\n";
  ::chmod(file.c_str(), executable ? 0755 : 0644);
}

TEST(DesktopTools, NamesTheToolsFoundOnThePathAndLocateOnlyWithItsDatabase) {
  test::TempHome home;
  const auto bin = home.root() / "bin";
  const auto other = home.root() / "other-bin";
  const auto database = home.root() / "plocate.db";
  struct Case {
    std::vector<std::string> tools;
    std::vector<std::string> not_executable;
    bool database;
    platform::DesktopTools expected;
  };
  const Case cases[] = {
      {{"gtk-launch", "xdg-open", "xclip", "locate"},
       {},
       true,
       {.launcher = "gtk-launch",
        .opener = "xdg-open",
        .clipboard = "xclip",
        .file_search = "locate"}},
      // locate without a database finds nothing: find stands in.
      {{"gtk-launch", "xdg-open", "xclip", "locate"},
       {},
       false,
       {.launcher = "gtk-launch", .opener = "xdg-open", .clipboard = "xclip"}},
      {{"xsel", "plocate"}, {}, true, {.clipboard = "xsel", .file_search = "plocate"}},
      // xclip is preferred when both are there; a file that cannot run is not a tool.
      {{"xsel", "xclip"}, {"gtk-launch"}, false, {.clipboard = "xclip"}},
      {{}, {"xclip", "xdg-open"}, true, {}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(bin);
    std::filesystem::remove_all(other);
    std::filesystem::remove(database);
    std::filesystem::create_directories(other);
    for (const auto& tool : c.tools)
      place_tool(bin, tool);
    for (const auto& tool : c.not_executable)
      place_tool(other, tool, false);
    if (c.database) std::ofstream(database) << "db";
    const std::string path = other.string() + "::" + bin.string();
    EXPECT_EQ(linux_system::find_bash_tools(path, {home.root() / "mlocate.db", database}),
              c.expected)
        << testing::PrintToString(c.tools) << " database=" << c.database;
  }
}

TEST(DesktopTools, TheTextEditorIsTheDesktopsDefaultAppForPlainText) {
  // GIO reads the XDG folders once per process: they are set before its first use here.
  test::TempHome home;
  const auto system_data = home.root() / "system-data";
  const auto system_config = home.root() / "system-config";
  std::filesystem::create_directories(system_data);
  std::filesystem::create_directories(system_config);
  ::setenv("XDG_DATA_DIRS", system_data.c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", system_config.c_str(), 1);
  const auto applications = home.data_home() / "applications";
  std::filesystem::create_directories(applications);
  for (const std::string id : {"org.example.Notes", "org.example.Viewer"}) {
    std::ofstream(applications / (id + ".desktop"))
        << "[Desktop Entry]\nType=Application\nName=" << id << "\nExec=true %f\n"
        << "MimeType=text/plain;\n";
  }
  std::filesystem::create_directories(home.config_home());
  std::ofstream(home.config_home() / "mimeapps.list")
      << "[Default Applications]\ntext/plain=org.example.Notes.desktop\n";
  EXPECT_EQ(linux_system::default_app_id("text/plain"), "org.example.Notes");
  EXPECT_EQ(linux_system::default_app_id("application/x-nothing-opens-this"), std::nullopt);
  ::unsetenv("XDG_DATA_DIRS");
  ::unsetenv("XDG_CONFIG_DIRS");
}

}  // namespace
