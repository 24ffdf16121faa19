/*
 * Answers accessibility, workspace and window queries from maps and lists that a test fills. An
 * element is only a key into nodes_, where its attributes, children and permitted actions and
 * writes are held. Calls that change something are logged before they are checked, so refused
 * attempts show up in the events too. Launched apps wait in starting_ until enough listings have
 * passed, and delays move the fake clock instead of taking real time. Only the event log is
 * guarded by the mutex; the rest must not be changed while another thread uses it.
 */
#include "support/fake_desktop.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/text.h"

namespace test {

using platform::AxElement;
using platform::AxValue;

AxElement FakeDesktop::add_app(std::int32_t pid, std::string name, std::optional<std::string> id,
                               bool regular) {
  // The owner encodes the pid, ":1.42" for 42. Descendants copy the owner, so element_pid can find
  // the app of any of them.
  AxElement app{":1." + std::to_string(pid), "/app"};
  nodes_[app].attributes["AXRole"] = std::string("AXApplication");
  nodes_[app].attributes["AXTitle"] = name;
  app_elements_[pid] = app;
  apps.push_back(platform::RunningApp{std::move(name), std::move(id), std::nullopt, pid, regular});
  return app;
}

AxElement FakeDesktop::add_window(const AxElement& app, std::string title,
                                  std::optional<ax::Rect> frame) {
  AxElement window = add(app, "AXWindow", {{"AXTitle", std::move(title)}});
  if (frame) {
    set(window, "AXPosition", platform::AxPair{frame->x, frame->y});
    set(window, "AXSize", platform::AxPair{frame->width, frame->height});
  }
  auto& app_node = nodes_[app];
  if (!app_node.attributes.contains("AXFocusedWindow"))
    app_node.attributes["AXFocusedWindow"] = window;
  // For the first window AXWindows does not exist yet: operator[] creates it with a default value
  // and the list starts out empty.
  std::vector<AxElement> windows;
  if (auto* list = std::get_if<std::vector<AxElement>>(&app_node.attributes["AXWindows"]))
    windows = *list;
  windows.push_back(window);
  app_node.attributes["AXWindows"] = windows;
  return window;
}

AxElement FakeDesktop::add(const AxElement& parent, std::string role,
                           std::map<std::string, AxValue> attributes) {
  // Paths are numbered across all apps, "/e1", "/e2" and so on, and not reused, so a path in the
  // event log names one element.
  AxElement element{parent.owner, "/e" + std::to_string(next_path_++)};
  Node& node = nodes_[element];
  node.attributes = std::move(attributes);
  node.attributes["AXRole"] = std::move(role);
  // emplace keeps an AXParent given in `attributes`, whereas the role above replaces a given
  // AXRole. The element is listed under `parent` either way.
  node.attributes.emplace("AXParent", parent);
  nodes_[parent].children.push_back(element);
  return element;
}

FakeDesktop::Node& FakeDesktop::node(const AxElement& element) {
  // An unknown element gets an empty node here, and from then on counts as existing for writes and
  // actions.
  return nodes_[element];
}

void FakeDesktop::set(const AxElement& element, const std::string& name, AxValue value) {
  nodes_[element].attributes[name] = std::move(value);
}

// The nodes stay, so elements a caller still holds remain readable. If `front` is left at this
// pid, frontmost_app finds no app.
void FakeDesktop::remove_app(std::int32_t pid) {
  std::erase_if(apps, [&](const platform::RunningApp& app) { return app.pid == pid; });
  app_elements_.erase(pid);
}

std::vector<std::string> FakeDesktop::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

void FakeDesktop::log(std::string line) {
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(line));
}

std::optional<AxElement> FakeDesktop::application(std::int32_t pid) {
  auto found = app_elements_.find(pid);
  if (found == app_elements_.end()) return std::nullopt;
  // The comparison is strict: the app has its element from the exact instant of joining.
  if (auto joins = joins_bus_at.find(pid);
      joins != joins_bus_at.end() && clock_.now() < joins->second)
    return std::nullopt;
  return found->second;
}

std::vector<std::int32_t> FakeDesktop::application_pids() {
  std::vector<std::int32_t> pids;
  for (const auto& [pid, app] : app_elements_)
    if (application(pid)) pids.push_back(pid);
  return pids;
}

std::optional<std::int32_t> FakeDesktop::window_process(std::string_view title) {
  // Only the title asked for is trimmed; the keys are compared as written, apart from case.
  for (const auto& [written, pid] : window_titles)
    if (core::to_lower(written) == core::to_lower(core::trim(title))) return pid;
  return std::nullopt;
}

AxValue FakeDesktop::attribute(const AxElement& element, std::string_view name) {
  ++single_reads_;
  // Runs before the lookup, so this read already sees what the hook changes.
  if (on_read) on_read(element, name);
  return stored(element, name);
}

AxValue FakeDesktop::stored(const AxElement& element, std::string_view name) {
  auto found = nodes_.find(element);
  if (found == nodes_.end()) return {};
  // Children come from the tree alone; an "AXChildren" attribute set by a test has no effect.
  if (name == "AXChildren") return found->second.children;
  auto value = found->second.attributes.find(std::string(name));
  if (value == found->second.attributes.end()) return {};
  return value->second;
}

std::vector<AxValue> FakeDesktop::attributes(const AxElement& element,
                                             std::span<const std::string> names) {
  if (std::find(names.begin(), names.end(), "AXRole") != names.end()) ++batched_reads_;
  auto found = nodes_.find(element);
  // Charged once per batch, not per name: three names on a node with a 50 ms delay take 50 ms.
  // Reads through `attribute` take no time.
  if (found != nodes_.end() && found->second.read_delay.count() > 0)
    clock_.advance(found->second.read_delay);
  std::vector<AxValue> values;
  values.reserve(names.size());
  for (const auto& name : names) {
    if (on_read) on_read(element, name);
    values.push_back(stored(element, name));
  }
  return values;
}

std::vector<std::optional<std::vector<AxValue>>> FakeDesktop::attributes_of(
    std::span<const platform::AxRead> reads, std::chrono::milliseconds within) {
  ++bulk_reads_;
  auto started = clock_.now();
  std::vector<std::optional<std::vector<AxValue>>> values(reads.size());
  // Time is checked before each element, so a read begun in time may overrun. With `within` at 100
  // ms and 60 ms per element, reads start at 0 and 60; at 120 the loop stops and the rest stay
  // nullopt.
  for (std::size_t i = 0; i < reads.size() && clock_.now() - started <= within; ++i)
    values[i] = attributes(reads[i].element, reads[i].names);
  return values;
}

// Unlike set_value, this neither asks whether the attribute is settable nor calls on_write.
std::int32_t FakeDesktop::set_bool(const AxElement& element, std::string_view name, bool value) {
  log("set " + element.path + " " + std::string(name) + "=" + (value ? "true" : "false"));
  if (!nodes_.contains(element)) return platform::ax_code::kInvalidElement;
  nodes_[element].attributes[std::string(name)] = value;
  return platform::ax_code::kSuccess;
}

std::vector<std::string> FakeDesktop::action_names(const AxElement& element) {
  auto found = nodes_.find(element);
  if (found == nodes_.end()) return {};
  return found->second.actions;
}

std::int32_t FakeDesktop::perform_action(const AxElement& element, std::string_view action) {
  log("action " + element.path + " " + std::string(action));
  auto found = nodes_.find(element);
  if (found == nodes_.end()) return platform::ax_code::kInvalidElement;
  const auto& offered = found->second.actions;
  // An action must be listed in the node's `actions`; otherwise on_action is not called.
  if (std::find(offered.begin(), offered.end(), action) == offered.end())
    return platform::ax_code::kActionUnsupported;
  return on_action ? on_action(element, action) : platform::ax_code::kSuccess;
}

std::optional<bool> FakeDesktop::is_settable(const AxElement& element, std::string_view name) {
  auto found = nodes_.find(element);
  // No value means the element is unknown; false means it exists but the attribute is read-only.
  if (found == nodes_.end()) return std::nullopt;
  return found->second.settable.contains(std::string(name));
}

std::int32_t FakeDesktop::set_value(const AxElement& element, std::string_view name,
                                    const AxValue& value) {
  // Text is logged in quotes, a number plainly and a pair as "x,y"; for other kinds nothing
  // follows the "=".
  std::string shown;
  if (const auto* text = std::get_if<std::string>(&value)) shown = "\"" + *text + "\"";
  if (const auto* number = std::get_if<double>(&value)) shown = fmt::format("{}", *number);
  if (const auto* pair = std::get_if<platform::AxPair>(&value))
    shown = fmt::format("{},{}", pair->first, pair->second);
  log("set " + element.path + " " + std::string(name) + "=" + shown);
  auto found = nodes_.find(element);
  if (found == nodes_.end()) return platform::ax_code::kInvalidElement;
  if (!found->second.settable.contains(std::string(name)))
    return platform::ax_code::kAttributeUnsupported;
  found->second.attributes[std::string(name)] = value;
  // Runs after the value is stored, so what the hook writes is what later reads return.
  if (on_write) on_write(element, name);
  return platform::ax_code::kSuccess;
}

std::optional<std::int32_t> FakeDesktop::element_pid(const AxElement& element) {
  if (!element.owner.starts_with(":1.")) return std::nullopt;
  // ":1.42" loses its first three characters and gives 42. Digits must follow the prefix, or stoi
  // throws.
  return std::stoi(element.owner.substr(3));
}

std::vector<platform::RunningApp> FakeDesktop::running_apps() {
  if (on_list) on_list();
  // Apps launched earlier appear once their polls have passed.
  for (auto it = starting_.begin(); it != starting_.end();) {
    // The count is tested before it is lowered: with polls = 0 the app is in the next listing,
    // with polls = 2 it misses two and appears in the third.
    if (it->polls-- <= 0) {
      apps.push_back(it->app);
      if (it->takes_front) front = it->app.pid;
      it = starting_.erase(it);
    } else {
      ++it;
    }
  }
  return apps;
}

std::optional<platform::RunningApp> FakeDesktop::app_for_pid(std::int32_t pid) {
  // Looks only at `apps`, so a launched app is not found until a listing has moved it there.
  for (const auto& app : apps)
    if (app.pid == pid) return app;
  return std::nullopt;
}

std::optional<platform::RunningApp> FakeDesktop::frontmost_app() {
  if (!front) return std::nullopt;
  // This program need not be in `apps`, so its entry is made up here.
  if (*front == own)
    return platform::RunningApp{"Marrowlight", std::nullopt, std::nullopt, own, true};
  return app_for_pid(*front);
}

core::Result<void> FakeDesktop::launch(std::string_view app) {
  log("launch " + std::string(app));
  auto found = installed.find(std::string(app));
  if (found == installed.end()) return core::fail("not installed");
  // A copy is queued, so the installed entry keeps its poll count and can be launched again.
  starting_.push_back(found->second);
  if (on_launch) on_launch(app);
  return {};
}

void FakeDesktop::unhide(std::int32_t pid) {
  log("unhide " + std::to_string(pid));
  hidden.erase(pid);
  if (on_unhide) on_unhide(pid);
}

std::optional<platform::FrontWindow> FakeDesktop::front_window() {
  if (!front) return std::nullopt;
  auto window = front_windows.find(*front);
  return platform::FrontWindow{*front, window == front_windows.end() ? 0 : window->second};
}

bool FakeDesktop::activate(std::int32_t pid, std::optional<std::uint64_t> window) {
  log("activate " + std::to_string(pid) + " " + std::to_string(window.value_or(0)));
  // An unknown pid leaves the front unchanged. `window` is only logged: front_window keeps
  // reporting the id from front_windows.
  if (pid != own && !app_for_pid(pid)) return false;
  front = pid;
  return true;
}

std::optional<std::vector<platform::WindowInfo>> FakeDesktop::windows() {
  // nullopt stands for a list that cannot be read, as opposed to an empty one.
  if (!window_list_readable) return std::nullopt;
  return window_list;
}

core::Result<platform::WindowPixels> FakeDesktop::capture_window(std::uint64_t id) {
  auto found = captures.find(id);
  if (found == captures.end()) return core::fail(capture_failure);
  return found->second;
}

}  // namespace test
