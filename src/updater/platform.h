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

// Where the program is installed: a folder of its own, replaced whole by an update.
struct InstallPlace {
  std::filesystem::path folder;
  std::string program = "marrowlight-computer";  // the executable inside `folder`

  // The running program's: the folder holding /proc/self/exe.
  static InstallPlace of_running_program();
  std::filesystem::path program_path() const { return folder / program; }
};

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
  PlatformUpdater(UpdateSettings settings, PlatformOptions options, PublicKey key, Version current,
                  rt::Runtime& runtime);

  UpdateSettings settings_;
  PlatformOptions options_;
  PublicKey key_;
  Version current_;
  rt::Runtime* runtime_;
  std::shared_ptr<net::HttpClient> client_;
};

}  // namespace updater
