// The updater underneath the checks: reads the feed over HTTPS through the program's own client
// (proxies honoured), compares versions, downloads the package next to the installed program,
// checks its signature and signed version, unpacks it into a sibling folder, checks what was
// unpacked, swaps the folders, and restarts by exec. Nothing from a package is run or unpacked
// before its signature is checked.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.h"
#include "updater/minisign.h"
#include "updater/version.h"

namespace rt {
class Runtime;
}

namespace updater {

struct UpdateSettings {
  std::vector<std::string> endpoints;  // HTTPS addresses of the feed, tried in order
  std::string pubkey;                  // Base64 of the public-key file
  std::string current_version;         // the running program's version
};

// How the program was installed, which decides what an update replaces.
enum class InstallLayout {
  own_folder,  // a folder named after the program holds it and its files: replaced whole
  prefix,      // `cmake --install`: <prefix>/bin/<program> beside <prefix>/share/... and its
               // library in <prefix>/lib/...; the program, its library and its icon are
               // replaced, one file at a time
  none,        // anything else (a build tree, a shared folder): never replaced
};

// Where the program is installed.
struct InstallPlace {
  std::filesystem::path folder;
  std::string program = "marrowlight-computer";  // the executable inside `folder`

  // The running program's: the folder holding /proc/self/exe.
  static InstallPlace of_running_program();
  std::filesystem::path program_path() const { return folder / program; }
  // The library the program loads its body from (data_dirs/program_files.h).
  std::filesystem::path library() const;
  // A prefix install is told by its desktop entry, which only `cmake --install` puts there.
  InstallLayout layout() const;
  std::filesystem::path desktop_entry() const;
  std::filesystem::path icon() const;
};

// The environment variable that hands a restarted program the pipe on which it says it started
// (confirm_started); until it does, the previous version is kept, and it comes back when the new
// one ends first or takes longer than kStartBound.
inline constexpr const char* kStartedFdVariable = "MARROWLIGHT_UPDATE_STARTED_FD";
inline constexpr std::chrono::seconds kStartBound{90};
// Called by the program once it is up; nothing when it was not started by an update.
void confirm_started();
// Called first thing at start: the pipe is not handed on to the program's own children.
void keep_started_pipe_private();

struct PlatformOptions {
  // One more certificate authority to trust. Only tests set it (their loopback feed); the
  // program builds these options itself and takes nothing for them from outside.
  net::TlsOptions tls;
  InstallPlace place = InstallPlace::of_running_program();
  std::size_t max_package_bytes = std::size_t{512} << 20;
  std::chrono::seconds feed_timeout{30};
  std::chrono::seconds download_timeout{1800};
};

struct Update {
  std::string version;          // offered by the feed
  std::string current_version;  // running
  std::string url;
  std::string signature;
};

enum class InstallOutcome { installed, deferred };

class PlatformUpdater {
 public:
  static std::expected<PlatformUpdater, std::string> make(UpdateSettings settings,
                                                          PlatformOptions options,
                                                          rt::Runtime& runtime);

  // No update (none offered, 204 No Content, or nothing newer), an update, or an error text.
  boost::asio::awaitable<std::expected<std::optional<Update>, std::string>> check();

  // Why the installed program cannot be replaced by this user (a root-owned install, a folder
  // that is not an install of its own); nothing when it can.
  std::optional<std::string> cannot_replace() const;

  // Downloads, verifies and installs. `may_install` is asked after the package was verified and
  // before anything is unpacked; false leaves the install untouched (deferred).
  boost::asio::awaitable<std::expected<InstallOutcome, std::string>> download_and_install(
      const Update& update, std::function<void(std::size_t chunk, std::size_t total)> on_chunk,
      std::function<void()> on_downloaded, std::function<bool()> may_install);

  // Starts the installed program in place of this one; returns only with the reason it could not.
  std::string restart() const;

  const InstallPlace& place() const { return options_.place; }

 private:
  // A file or folder the install replaced, kept at `previous` until the new version has started.
  struct Kept {
    std::filesystem::path previous, current;
    bool folder = false;
  };

  PlatformUpdater(UpdateSettings settings, PlatformOptions options, PublicKey key, Version current,
                  rt::Runtime& runtime);

  UpdateSettings settings_;
  PlatformOptions options_;
  PublicKey key_;
  Version current_;
  rt::Runtime* runtime_;
  std::shared_ptr<net::HttpClient> client_;
  // Forks the process that waits for the restarted program to say it started, and otherwise
  // puts the kept version back and starts it; an error text when it cannot fork.
  std::string watch_start(const int (&started)[2], const std::filesystem::path& program) const;
  static void roll_back_files(std::vector<Kept>& kept);

  std::vector<Kept> kept_;
  std::string installed_version_;
};

}  // namespace updater
