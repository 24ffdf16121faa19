// The settings files: the first byte picks whose reader gets the rest, and the bounded reader
// reads the same bytes back from a file under the bound and over it. No reader may throw, and a
// reader that accepts a text must give back a value its writer can write.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "approvals/permission_mode.h"
#include "backend/session_file.h"
#include "core/log.h"
#include "core/settings_file.h"
#include "data_dirs/account.h"
#include "dictation_settings/settings.h"
#include "floating_bar/prefs.h"
#include "harness.h"
#include "pause/blocked_sites.h"
#include "run_mode/setting.h"

int main() {
  core::set_log_sink([](core::LogStream, const std::string&) {});
  const auto file =
      std::filesystem::temp_directory_path() / ("fuzz-settings-" + std::to_string(::getpid()));
  return fuzz::run_inputs([&](std::string_view input) {
    if (input.empty()) return;
    const unsigned char pick = static_cast<unsigned char>(input[0]);
    const std::string_view text = input.substr(1);
    switch (pick % 8) {
      case 0:
        if (auto prefs = floating_bar::read_prefs(text)) {
          if (!floating_bar::read_prefs(floating_bar::write_prefs(*prefs))) std::abort();
        } else {
          (void)floating_bar::prefs_problem(text);
        }
        break;
      case 1:
        if (auto prefs = dictation_settings::read_prefs_text(text)) {
          auto again =
              dictation_settings::read_prefs_text(dictation_settings::write_prefs_text(*prefs));
          if (!again || again->enabled != prefs->enabled ||
              again->inject_at_focus != prefs->inject_at_focus)
            std::abort();
        }
        break;
      case 2:
        (void)run_mode::read_mode_text(text);
        break;
      case 3:
        (void)approvals::read_mode_text(text);
        break;
      case 4:
        (void)core::read_enabled_switch(text);
        break;
      case 5:
        if (auto sites = pauses::read_blocked_sites(text)) {
          if (!pauses::read_blocked_sites(pauses::blocked_sites_text(*sites))) std::abort();
        }
        break;
      case 6:
        (void)data_dirs::read_account_text(text);
        break;
      case 7:
        (void)backend::read_session_text(text);
        break;
    }
    // The bounded reader: the whole text under a bound it fits, an error over a smaller one.
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    auto whole = core::read_settings_file(file, text.size());
    if (!whole || !*whole || **whole != text) std::abort();
    if (!text.empty() && core::read_settings_file(file, text.size() - 1)) std::abort();
  });
}
