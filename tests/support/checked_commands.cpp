/*
 * Registers a module's commands in an inner registry, then hands it to the command surface
 * installed on the outer registry that callers get.
 */
#include "support/checked_commands.h"

#include "bridge/command_surface.h"

namespace test {

std::shared_ptr<bridge::CommandRegistry> checked_commands(
    const std::function<void(bridge::CommandRegistry&)>& register_work) {
  auto work = std::make_shared<bridge::CommandRegistry>();
  register_work(*work);
  auto surface = std::make_shared<bridge::CommandRegistry>();
  bridge::install_command_surface(*surface, std::move(work));
  return surface;
}

}  // namespace test
