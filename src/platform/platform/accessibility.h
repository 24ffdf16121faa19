// Reading and operating other programs' user interfaces through the desktop's accessibility
// service, in the vocabulary the rest of the program speaks: elements, attributes and actions by
// their AX names (AXRole, AXTitle, AXChildren, AXPress, ...) and result codes as numbers.
//
// Every call blocks (it asks another process and waits at most 1.5 s for the answer), so callers
// use it on the blocking pool. An implementation need not be thread-safe: its users serialise
// their calls.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform {

// One element of another program's interface. Two handles obtained by different reads of the
// same control are equal and hash alike.
struct AxElement {
  std::string owner;  // the program's connection on the accessibility bus
  std::string path;   // the element within it

  bool operator==(const AxElement&) const = default;
};

// The decoded value of one attribute.
struct AxPair {
  double first = 0;  // x of a point, width of a size
  double second = 0;

  bool operator==(const AxPair&) const = default;
};

// An attribute the element has but whose reading failed this time (the app did not answer in
// time, a transient error): its value is unknown, which is not the same as having none.
struct AxUnread {
  bool operator==(const AxUnread&) const = default;
};

// `std::monostate` is the "other" value: the attribute is absent, cannot be read, or has a kind
// the driver does not use.
using AxValue = std::variant<std::monostate, std::string, bool, double, AxPair, AxElement,
                             std::vector<AxElement>, AxUnread>;

// The number a spin button or slider holds, also where its "AXValue" reads as the text it shows.
inline constexpr std::string_view kNumericValue = "AXNumericValue";

// Whether the element is in view, as its toolkit tells: false for one scrolled out of view,
// true for one shown, the "other" value when the toolkit does not say. Asked for together with
// "AXPosition" and "AXSize", it spares the request for the frame of an element out of view,
// whose frame then reads as absent.
inline constexpr std::string_view kShown = "AXShown";

// Result codes of writes and actions (0 is success).
namespace ax_code {
inline constexpr std::int32_t kSuccess = 0;
inline constexpr std::int32_t kFailure = -25200;
inline constexpr std::int32_t kInvalidElement = -25202;
inline constexpr std::int32_t kCannotComplete = -25204;
inline constexpr std::int32_t kAttributeUnsupported = -25205;
inline constexpr std::int32_t kActionUnsupported = -25206;
inline constexpr std::int32_t kApiDisabled = -25211;
}  // namespace ax_code

// What lets this program read other programs, as the permission texts name it: on an X11
// session the desktop's accessibility switch; elsewhere (Wayland) nothing but an X11 session.
inline constexpr std::string_view kAccessibilityBusStep = "turn on the accessibility bus";
inline constexpr std::string_view kX11SessionStep =
    "log in to an X11 session, e.g. \u201cGNOME on Xorg\u201d at the login screen";

// One element's attributes wanted by a bulk read.
struct AxRead {
  AxElement element;
  std::span<const std::string> names;
};

class Accessibility {
 public:
  virtual ~Accessibility() = default;

  // False when this program cannot read other programs at all (no accessibility service, or a
  // session the drivers do not support).
  virtual bool trusted() = 0;

  // What lets this program read other programs while trusted() is false, as the permission
  // sentence names the step: the accessibility bus, unless the session itself is the matter.
  virtual std::string_view permission_step() { return kAccessibilityBusStep; }

  // The application element of a process, or nothing when the process does not take part.
  virtual std::optional<AxElement> application(std::int32_t pid) = 0;

  // The processes of every app on the accessibility bus.
  virtual std::vector<std::int32_t> application_pids() { return {}; }

  // One attribute; never fails (an unreadable attribute is the "other" value).
  virtual AxValue attribute(const AxElement& element, std::string_view name) = 0;

  // Several attributes of one element in one request, one value per name in order.
  virtual std::vector<AxValue> attributes(const AxElement& element,
                                          std::span<const std::string> names) = 0;

  // The attributes of many elements at once: one list of values per read, in order. The requests
  // of all of them go out together, so a whole level of a tree costs about one wait for the other
  // program instead of one per element. A read still unanswered when `within` has passed is left
  // empty: that element was not read at all. `within` never lengthens the bound of a request.
  virtual std::vector<std::optional<std::vector<AxValue>>> attributes_of(
      std::span<const AxRead> reads, std::chrono::milliseconds within) {
    std::vector<std::optional<std::vector<AxValue>>> values(reads.size());
    auto deadline = std::chrono::steady_clock::now() + within;
    for (std::size_t i = 0; i < reads.size() && std::chrono::steady_clock::now() < deadline; ++i)
      values[i] = attributes(reads[i].element, reads[i].names);
    return values;
  }

  // Writes a boolean attribute; a result code.
  virtual std::int32_t set_bool(const AxElement& element, std::string_view name, bool value) = 0;

  // The element's action names; empty when they cannot be read.
  virtual std::vector<std::string> action_names(const AxElement& element) = 0;

  // --- operating: actions and writes, in AX names ("AXPress", "AXCancel", "AXRaise",
  // "AXScrollDownByPage"; "AXValue", "AXSelected", "AXSelectedTextRange"). A service that only
  // reads answers that it cannot.

  // Performs a named action; a result code.
  virtual std::int32_t perform_action(const AxElement& element, std::string_view action) {
    (void)element;
    (void)action;
    return ax_code::kActionUnsupported;
  }

  // Whether the attribute can be written; nothing when the question itself fails.
  virtual std::optional<bool> is_settable(const AxElement& element, std::string_view name) {
    (void)element;
    (void)name;
    return std::nullopt;
  }

  // Writes a text, number or pair (a text range: location, length) attribute; a result code.
  virtual std::int32_t set_value(const AxElement& element, std::string_view name,
                                 const AxValue& value) {
    (void)element;
    (void)name;
    (void)value;
    return ax_code::kAttributeUnsupported;
  }

  // The process that owns the element; nothing when it cannot be told.
  virtual std::optional<std::int32_t> element_pid(const AxElement& element) {
    (void)element;
    return std::nullopt;
  }
};

// The stand-in for a session without an accessibility service: never trusted, reads nothing;
// `step` is what would let the program read other programs there.
std::unique_ptr<Accessibility> make_unavailable_accessibility(
    std::string_view step = kAccessibilityBusStep);

}  // namespace platform

template <>
struct std::hash<platform::AxElement> {
  std::size_t operator()(const platform::AxElement& element) const noexcept {
    std::size_t a = std::hash<std::string>{}(element.owner);
    std::size_t b = std::hash<std::string>{}(element.path);
    return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
  }
};
