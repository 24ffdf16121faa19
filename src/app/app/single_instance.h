// One running copy of the program per user. The first copy holds a lock file (flock) in the
// user's runtime folder for its whole life and listens on a Unix socket beside it (0600); a
// later start finds the lock taken, asks the running copy over the socket to show its main
// window, and ends without touching any of the user's data.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "core/error.h"

namespace rt {
class Runtime;
}

namespace app {

inline constexpr std::string_view kInstanceLockName = "marrowlight-computer.lock";
inline constexpr std::string_view kInstanceSocketName = "marrowlight-computer.sock";

// What a later start prints before it ends.
inline constexpr std::string_view kAlreadyRunningShown =
    "Marrowlight Computer is already running; its window was brought to the front";
inline constexpr std::string_view kAlreadyRunningNotReached =
    "Marrowlight Computer is already running (still starting or not answering); this copy ends";

// `$XDG_RUNTIME_DIR` when set to an absolute path (a per-user 0700 folder), else the
// application data folder.
std::filesystem::path instance_folder();

class SingleInstance {
 public:
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Answers later starts from now on: each one that asks runs `on_show` on the io pool.
  void listen(rt::Runtime& runtime, std::function<void()> on_show);

 private:
  friend struct InstanceClaim;
  struct State;
  explicit SingleInstance(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// Another copy holds the lock; `shown` tells whether it took the request to show its window.
struct AlreadyRunning {
  bool shown = false;
  std::string_view line() const { return shown ? kAlreadyRunningShown : kAlreadyRunningNotReached; }
};

using InstanceClaimResult = std::variant<std::unique_ptr<SingleInstance>, AlreadyRunning>;

// Takes the lock in `folder` (created 0700 when missing) or, when another copy holds it, asks
// that copy to show its window. An error only when neither could be done (the folder or the
// lock file cannot be made).
core::Result<InstanceClaimResult> claim_instance(const std::filesystem::path& folder);

}  // namespace app
