// The stand-ins for sessions where the desktop cannot be read: they read nothing and start
// nothing, so the drivers answer with their permission and error texts.
#include <unistd.h>

#include "platform/accessibility.h"
#include "platform/window_server.h"
#include "platform/workspace.h"

namespace platform {
namespace {

// Reads come back empty and writes fail with a code. The one thing it carries is the permission
// step given at construction, which tells the user what to do.
class UnavailableAccessibility final : public Accessibility {
 public:
  explicit UnavailableAccessibility(std::string_view step) : step_(step) {}
  bool trusted() override { return false; }
  std::string_view permission_step() override { return step_; }
  std::optional<AxElement> application(std::int32_t) override { return std::nullopt; }
  AxValue attribute(const AxElement&, std::string_view) override { return {}; }
  // One default value per requested name, so results can still be matched to names by index: three
  // names give three values, no names give an empty vector.
  std::vector<AxValue> attributes(const AxElement&, std::span<const std::string> names) override {
    return std::vector<AxValue>(names.size());
  }
  std::int32_t set_bool(const AxElement&, std::string_view, bool) override {
    // A failure code, so a caller that checks it does not take the attribute as set.
    return ax_code::kApiDisabled;
  }
  std::vector<std::string> action_names(const AxElement&) override { return {}; }

 private:
  // An owned copy, because permission_step() returns a view into it: the view stays valid while
  // this object lives, whatever becomes of the text passed to the constructor.
  std::string step_;
};

class UnavailableWorkspace final : public Workspace {
 public:
  bool available() override { return false; }
  std::vector<RunningApp> running_apps() override { return {}; }
  std::optional<RunningApp> app_for_pid(std::int32_t) override { return std::nullopt; }
  std::optional<RunningApp> frontmost_app() override { return std::nullopt; }
  // The process id comes from the operating system and needs no desktop, so this answer is real
  // even here.
  std::int32_t own_pid() override { return static_cast<std::int32_t>(::getpid()); }
  core::Result<void> launch(std::string_view) override {
    // Unlike activate() and unhide(), a launch fails with a text that says why.
    return core::fail("apps cannot be started in this session");
  }
  bool is_hidden(std::int32_t) override { return false; }
  void unhide(std::int32_t) override {}
  std::optional<FrontWindow> front_window() override { return std::nullopt; }
  bool activate(std::int32_t, std::optional<std::uint64_t>) override { return false; }
};

class UnavailableWindowServer final : public WindowServer {
 public:
  // No list at all rather than an empty one, which would read as a desktop without windows.
  std::optional<std::vector<WindowInfo>> windows() override { return std::nullopt; }
  core::Result<WindowPixels> capture_window(std::uint64_t) override {
    return core::fail("there is no X display to capture from");
  }
};

}  // namespace

std::unique_ptr<Accessibility> make_unavailable_accessibility(std::string_view step) {
  return std::make_unique<UnavailableAccessibility>(step);
}
std::unique_ptr<Workspace> make_unavailable_workspace() {
  return std::make_unique<UnavailableWorkspace>();
}
std::unique_ptr<WindowServer> make_unavailable_window_server() {
  return std::make_unique<UnavailableWindowServer>();
}

}  // namespace platform
