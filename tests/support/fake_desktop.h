// An in-memory desktop for the accessibility driver's tests: apps with trees of elements whose
// attributes a test sets, windows with pixels, installed apps that appear some polls after a
// launch, scripted effects and failures, and a log of everything the driver changed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "ax/desktop.h"
#include "ax/element.h"
#include "support/fake_clock.h"

namespace test {

class FakeDesktop final : public platform::Accessibility,
                          public platform::Workspace,
                          public platform::WindowServer {
 public:
  using AxElement = platform::AxElement;
  using AxValue = platform::AxValue;

  struct Node {
    std::map<std::string, AxValue> attributes;
    std::vector<AxElement> children;
    // Fake time each batched read of this node takes.
    core::Clock::Duration read_delay{};
    // AX action names it offers and attributes it lets write.
    std::vector<std::string> actions;
    std::set<std::string> settable;
  };

  explicit FakeDesktop(FakeClock& clock) : clock_(clock) {}

  ax::Desktop desktop() { return ax::Desktop{*this, *this, *this, clock_}; }

  // --- building the tree ---
  // A running app with its application element.
  AxElement add_app(std::int32_t pid, std::string name, std::optional<std::string> id = {},
                    bool regular = true);
  // A window of an app, listed in AXWindows and focused when it is the first.
  AxElement add_window(const AxElement& app, std::string title,
                       std::optional<ax::Rect> frame = ax::Rect{0, 0, 800, 600});
  // A child element with a role and attributes; AXChildren and AXParent are kept from the tree.
  AxElement add(const AxElement& parent, std::string role,
                std::map<std::string, AxValue> attributes = {});
  Node& node(const AxElement& element);
  void set(const AxElement& element, const std::string& name, AxValue value);
  void remove_app(std::int32_t pid);

  // --- the workspace ---
  std::int32_t own = 1000;
  std::optional<std::int32_t> front;  // pid of the front app
  std::vector<platform::WindowInfo> window_list;
  bool window_list_readable = true;
  std::map<std::uint64_t, platform::WindowPixels> captures;
  // Installed apps that `launch` can start: by name, the app that appears after `polls` listings.
  struct Installed {
    platform::RunningApp app;
    int polls = 0;
    // Its window takes the front as it appears, as a window manager may do.
    bool takes_front = false;
  };
  std::map<std::string, Installed> installed;
  std::set<std::int32_t> hidden;
  // Runs when an installed app is launched (e.g. to open its window at once).
  std::function<void(std::string_view)> on_launch;
  // Runs when `unhide` is called for a pid (e.g. to give the app a window).
  std::function<void(std::int32_t)> on_unhide;
  bool accessibility_trusted = true;
  // Runs before every read of an attribute, alone or among others (e.g. to grow the tree
  // between walks).
  std::function<void(const AxElement&, std::string_view)> on_read;
  // Runs before every listing of the running apps.
  std::function<void()> on_list;
  // Runs for an offered action instead of plain success (e.g. to toggle a box); a result code.
  std::function<std::int32_t(const AxElement&, std::string_view)> on_action;
  // Runs after a successful write (e.g. to reformat the value as an app would).
  std::function<void(const AxElement&, std::string_view)> on_write;

  // Everything the driver changed or started, in order: "set <path> AXMinimized=false",
  // "launch Notes", "unhide 42".
  std::vector<std::string> events() const;
  // Number of elements read so far: batched reads that ask what an element is (its AXRole).
  std::size_t batched_reads() const { return batched_reads_; }

  // platform::Accessibility
  bool trusted() override { return accessibility_trusted; }
  std::optional<AxElement> application(std::int32_t pid) override;
  // The apps added with an application element that are on the bus by now.
  std::vector<std::int32_t> application_pids() override;
  AxValue attribute(const AxElement& element, std::string_view name) override;
  std::vector<AxValue> attributes(const AxElement& element,
                                  std::span<const std::string> names) override;
  // One element after the other on the fake clock; the elements left when `within` has passed
  // are not read.
  std::vector<std::optional<std::vector<AxValue>>> attributes_of(
      std::span<const platform::AxRead> reads, std::chrono::milliseconds within) override;
  // Number of bulk reads so far.
  std::size_t bulk_reads() const { return bulk_reads_; }
  // Number of reads of one attribute alone so far.
  std::size_t single_reads() const { return single_reads_; }
  std::int32_t set_bool(const AxElement& element, std::string_view name, bool value) override;
  std::vector<std::string> action_names(const AxElement& element) override;
  std::int32_t perform_action(const AxElement& element, std::string_view action) override;
  std::optional<bool> is_settable(const AxElement& element, std::string_view name) override;
  std::int32_t set_value(const AxElement& element, std::string_view name,
                         const AxValue& value) override;
  std::optional<std::int32_t> element_pid(const AxElement& element) override;

  // platform::Workspace
  std::vector<platform::RunningApp> running_apps() override;
  std::optional<platform::RunningApp> app_for_pid(std::int32_t pid) override;
  std::optional<platform::RunningApp> frontmost_app() override;
  std::int32_t own_pid() override { return own; }
  core::Result<void> launch(std::string_view app) override;
  // Window titles and the processes of their windows, for window_process (compared in any case).
  std::map<std::string, std::int32_t> window_titles;
  std::optional<std::int32_t> window_process(std::string_view title) override;
  bool is_hidden(std::int32_t pid) override { return hidden.contains(pid); }
  void unhide(std::int32_t pid) override;
  // The front window is `front` with the window id in `front_windows` (0 when none is given).
  std::optional<platform::FrontWindow> front_window() override;
  // Logs "activate <pid> <window or 0>", makes `pid` the front app; false for an app not in
  // `apps` (or not this program).
  bool activate(std::int32_t pid, std::optional<std::uint64_t> window) override;
  std::map<std::int32_t, std::uint64_t> front_windows;
  // When an app joins the accessibility bus, on the fake clock: before then it has no element.
  std::map<std::int32_t, core::Clock::Instant> joins_bus_at;
  // When each process started, on the fake clock; a process not listed has an unknown age.
  std::map<std::int32_t, core::Clock::Instant> started_at;
  std::optional<std::chrono::milliseconds> process_age(std::int32_t pid) override {
    auto started = started_at.find(pid);
    if (started == started_at.end()) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - started->second);
  }

  // platform::WindowServer
  std::optional<std::vector<platform::WindowInfo>> windows() override;
  // The window's entry in `captures`, else the failure `capture_failure`.
  core::Result<platform::WindowPixels> capture_window(std::uint64_t id) override;
  std::string capture_failure = std::string(platform::kCaptureNotViewable);

  std::vector<platform::RunningApp> apps;

 private:
  void log(std::string line);
  AxValue stored(const AxElement& element, std::string_view name);

  FakeClock& clock_;
  mutable std::mutex mutex_;
  std::unordered_map<AxElement, Node> nodes_;
  std::map<std::int32_t, AxElement> app_elements_;
  std::vector<std::string> events_;
  std::size_t batched_reads_ = 0;
  std::size_t bulk_reads_ = 0;
  std::size_t single_reads_ = 0;
  int next_path_ = 1;
  // Launched apps still starting: polls left before they are listed.
  std::vector<Installed> starting_;
};

}  // namespace test
