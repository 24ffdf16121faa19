/*
 * Lends the event behind a menu request to other code through one shared pointer, without owning
 * it.
 */
#include "linux_webkit/menu_trigger.h"

namespace linux_webkit {
namespace {

GdkEvent* g_trigger = nullptr;

}  // namespace

GdkEvent* menu_trigger() {
  return g_trigger;
}

MenuTriggerScope::MenuTriggerScope(GdkEvent* event) {
  g_trigger = event;
}

MenuTriggerScope::~MenuTriggerScope() {
  g_trigger = nullptr;
}

}  // namespace linux_webkit
