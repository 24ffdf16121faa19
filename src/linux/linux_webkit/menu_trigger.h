// The click that asked for a menu, for a menu opened on its behalf elsewhere in this layer: GTK
// grabs the pointer for a popup menu only with the event that triggered it, and the browser
// engine asks for a page's menu after that event has been handled. Main thread only.
#pragma once

#include <gdk/gdk.h>

namespace linux_webkit {

// Set while a page's menu request is being answered; null otherwise.
GdkEvent* menu_trigger();

// Holds `event` as the trigger until the object goes.
class MenuTriggerScope {
 public:
  explicit MenuTriggerScope(GdkEvent* event);
  ~MenuTriggerScope();
  MenuTriggerScope(const MenuTriggerScope&) = delete;
  MenuTriggerScope& operator=(const MenuTriggerScope&) = delete;
};

}  // namespace linux_webkit
