// The program's item in the desktop's panel (the system tray): an icon with a menu, a title next
// to the icon and a tooltip. Every call may come from any thread; the implementation carries the
// change to the main thread. Menu choices and icon events are delivered on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"

namespace platform {

enum class TrayButton { left, middle, right };
enum class TrayButtonState { down, up };

// A press or a release of a button on the icon.
struct TrayClick {
  TrayButton button = TrayButton::left;
  TrayButtonState state = TrayButtonState::up;
};
struct TrayDoubleClick {
  TrayButton button = TrayButton::left;
};
// The pointer entering, moving over or leaving the icon.
struct TrayPointer {};

using TrayIconEvent = std::variant<TrayClick, TrayDoubleClick, TrayPointer>;

// One line of the menu; a separator has no id and no text.
struct TrayMenuEntry {
  std::string id;
  std::string text;
  bool enabled = true;
  bool separator = false;
};

struct TraySpec {
  std::string id;
  // An icon name of the desktop's icon theme, or an absolute path to an image file.
  std::string icon;
  std::string tooltip;
  // The program's name: the item's title, where a panel shows it, while it has none of its own.
  std::string name;
  std::vector<TrayMenuEntry> menu;
  // The chosen entry's id.
  std::function<void(std::string_view id)> on_menu;
  std::function<void(const TrayIconEvent&)> on_icon;
};

// A handle of one menu entry, kept to change it later.
class TrayMenuItem {
 public:
  virtual ~TrayMenuItem() = default;
  virtual void set_text(std::string text) = 0;
  virtual void set_enabled(bool enabled) = 0;
};

class TrayItem {
 public:
  virtual ~TrayItem() = default;
  // No title when empty.
  virtual void set_title(std::optional<std::string> title) = 0;
  virtual void set_tooltip(std::string text) = 0;
  // The entry with `id`; null when the menu has none.
  virtual std::shared_ptr<TrayMenuItem> menu_item(std::string_view id) = 0;
  // Opens the item's menu at the pointer (main thread, during the click that asks for it);
  // false when it cannot.
  virtual bool popup_menu() { return false; }
};

class Tray {
 public:
  virtual ~Tray() = default;
  // Makes the item with its menu; the item lives as long as the tray. Runs on any thread and
  // waits for the main thread to make it.
  virtual core::Result<std::shared_ptr<TrayItem>> make_item(TraySpec spec) = 0;
  // The item made with `id`, null when none was made.
  virtual std::shared_ptr<TrayItem> find(std::string_view id) = 0;
  // Whether the items' tooltips reach the user; where they do not, the program shows the text
  // another way.
  virtual bool shows_tooltips() const { return true; }
  // Whether the desktop shows the items (a StatusNotifier host is on the bus, or a system tray
  // shows the fallback icon). Any thread.
  virtual bool shown() const { return true; }
};

}  // namespace platform
