// The program as start-up wires it has the work of every command of the table, in the table's
// mode: no command the front end invokes answers that it is not available on this computer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/startup.h"
#include "bridge/command_registry.h"
#include "bridge/command_table.h"
#include "data_dirs/account.h"
#include "platform/opener.h"
#include "platform/permission_probes.h"
#include "platform/workspace.h"
#include "support/recording_event_sink.h"
#include "support/temp_home.h"

namespace {

TEST(CommandWork, EveryCommandOfTheTableHasItsWorkAsStartUpWiresIt) {
  test::TempHome home;
  data_dirs::testing::forget_current_account();
  // The services as the program's main builds them: some commands exist only with the opener,
  // the desktop or the permission probes it passes. Nothing here opens or asks anything.
  const app::Started started = app::start_services(
      {std::make_shared<test::RecordingEventSink>(), platform::make_system_opener(), nullptr,
       platform::make_desktop_workspace(), platform::make_permission_probes()});
  bridge::CommandRegistry work;
  app::register_command_work(work, started.services);

  std::vector<std::string> missing;
  std::vector<std::string> other_mode;
  for (const auto& spec : bridge::command_table()) {
    const auto mode = work.mode(spec.name);
    if (!mode) {
      missing.emplace_back(spec.name);
    } else if (*mode != spec.mode) {
      other_mode.emplace_back(spec.name);
    }
  }
  EXPECT_EQ(missing, std::vector<std::string>{});
  EXPECT_EQ(other_mode, std::vector<std::string>{});
  data_dirs::testing::forget_current_account();
}

}  // namespace
