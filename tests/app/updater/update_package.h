// Update packages for the updater's tests: a minisign key pair made at test time (the real
// signing key never enters the repository), packages that hold a small stand-in program, and
// the feed document that offers them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/codec.h"
#include "core/json.h"
#include "core/process.h"

namespace test {

namespace fs = std::filesystem;

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string run_tool(std::vector<std::string> argv) {
  auto exit = core::run_process({.argv = argv});
  EXPECT_TRUE(exit.has_value()) << argv[0];
  if (!exit) return {};
  EXPECT_TRUE(exit->succeeded()) << argv[0] << ": " << exit->err.bytes;
  return exit->out.bytes;
}

// A key pair in `folder`, made by minisign without a password.
struct SigningKey {
  fs::path secret;
  fs::path pub;

  static SigningKey make(const fs::path& folder) {
    fs::create_directories(folder);
    SigningKey key{folder / "key.sec", folder / "key.pub"};
    run_tool({"minisign", "-G", "-W", "-f", "-p", key.pub.string(), "-s", key.secret.string()});
    return key;
  }
  // The configuration's form: Base64 of the public-key file.
  std::string config_pubkey() const { return core::base64_encode(read_text(pub)); }

  // The .minisig text for `file` with the trusted comment given; prehashed unless `legacy`.
  std::string sign(const fs::path& file, const std::string& trusted_comment,
                   bool legacy = false) const {
    auto sig = file.string() + ".minisig";
    std::vector<std::string> argv = {"minisign", "-S", "-s", secret.string(), "-m", file.string(),
                                     "-x",       sig,  "-t", trusted_comment};
    if (legacy) argv.insert(argv.begin() + 2, "-l");
    run_tool(argv);
    return read_text(sig);
  }
};

// A stand-in for the program: a script that says which version it is, tells the updater that
// it started when an update started it, and exits.
inline std::string program_script(const std::string& version) {
  return "#!/bin/sh\necho \"marrowlight-computer " + version +
         " started\"\n"
         "if [ -n \"$MARROWLIGHT_UPDATE_STARTED_FD\" ]; then\n"
         "  echo started >&\"$MARROWLIGHT_UPDATE_STARTED_FD\"\n"
         "fi\n";
}

// A stand-in that fails before it is up.
inline std::string broken_program_script(const std::string& version) {
  return "#!/bin/sh\necho \"marrowlight-computer " + version + " cannot start\"\nexit 1\n";
}

// A stand-in for the library the program loads its body from.
inline std::string library_text(const std::string& version) {
  return "library " + version;
}
inline constexpr const char* kLibrary = "libmarrowlight-computer.so";

// Makes an install folder holding the stand-in program of `version` and its library.
inline void make_install(const fs::path& folder, const std::string& version) {
  fs::create_directories(folder);
  write_text(folder / "marrowlight-computer", program_script(version));
  fs::permissions(folder / "marrowlight-computer",
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  write_text(folder / kLibrary, library_text(version));
}

// Makes what `cmake --install` puts under `prefix`, with the stand-ins of `version`: the
// program in bin/, its library in lib/marrowlight-computer/, a desktop entry and the icon.
inline void make_prefix_install(const fs::path& prefix, const std::string& version) {
  fs::create_directories(prefix / "bin");
  write_text(prefix / "bin/marrowlight-computer", program_script(version));
  fs::permissions(prefix / "bin/marrowlight-computer",
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  fs::create_directories(prefix / "lib/marrowlight-computer");
  write_text(prefix / "lib/marrowlight-computer" / kLibrary, library_text(version));
  fs::create_directories(prefix / "share/applications");
  write_text(prefix / "share/applications/com.marrowlight.computer.desktop", "[Desktop Entry]\n");
  fs::create_directories(prefix / "share/icons/hicolor/64x64/apps");
  write_text(prefix / "share/icons/hicolor/64x64/apps/com.marrowlight.computer.png",
             "icon " + version);
}

// A .tar.gz whose top level holds the stand-in program of `version` (`broken`: one that fails
// before it is up) and its library, and its icon where an install keeps it.
inline std::string make_package(const fs::path& work, const std::string& version,
                                bool broken = false) {
  auto content = work / ("content-" + version);
  fs::remove_all(content);
  make_install(content, version);
  if (broken) write_text(content / "marrowlight-computer", broken_program_script(version));
  write_text(content / "README", "version " + version + "\n");
  fs::create_directories(content / "share/icons/hicolor/64x64/apps");
  write_text(content / "share/icons/hicolor/64x64/apps/com.marrowlight.computer.png",
             "icon " + version);
  auto package = work / ("package-" + version + ".tar.gz");
  run_tool({"tar", "--create", "--gzip", "--file", package.string(), "--directory",
            content.string(), "."});
  return read_text(package);
}

inline std::string feed_document(const std::string& version, const std::string& url,
                                 const std::string& signature) {
  return core::to_json_text(
      core::Json{{"version", version}, {"url", url}, {"signature", signature}});
}

}  // namespace test
