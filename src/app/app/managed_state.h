// The shared state registered once at start-up and reached by every command and handler, in
// the order it is registered. States whose modules this build does not have yet are absent
// (null); code that needs one skips its step when it is missing.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "app/app_state.h"
#include "backend/session.h"
#include "dictation_settings/settings.h"
#include "floating_bar/floating_bar.h"
#include "inbox/state.h"
#include "run_mode/setting.h"
#include "storage/database.h"
#include "voice_cmd/states.h"

namespace app {

// A setting that lives in a file of the account folder and follows the current account.
// `rescope` re-points it at the file of the folder given, reading that file; `reset` (one
// signed-in account replaced by another) starts the permission mode over instead.
using RescopeSetting = std::function<void(const std::filesystem::path& account_dir, bool reset)>;

struct ManagedState {
  // Opened once at start; null when it could not be opened (its operations then answer
  // "db not initialized").
  std::shared_ptr<storage::Database> database;
  std::shared_ptr<AppState> app;                       // 1
  std::shared_ptr<backend::Backend> backend;           // 2
  RescopeSetting permission_mode;                      // 3 the approvals state's account file
  std::shared_ptr<inbox::InboxState> inbox;            // 4
  std::shared_ptr<run_mode::RunModeSetting> run_mode;  // 5
  // 6 the floating bar's places and switch; not per account.
  std::shared_ptr<floating_bar::FloatingBar> floating_bar;
  RescopeSetting dictation;  // 7 the dictation settings' account file
  std::shared_ptr<dictation_settings::DictationSettings> dictation_settings;
  std::shared_ptr<voice_cmd::VoiceState> voice;                       // 8
  std::shared_ptr<voice_cmd::GlobalDictationState> global_dictation;  // 9
  std::shared_ptr<voice_cmd::PttState> ptt;                           // 10
};

}  // namespace app
