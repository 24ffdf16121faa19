#include "platform_linux/menu_trigger.h"

namespace platform_linux {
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

}  // namespace platform_linux
