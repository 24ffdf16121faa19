// The application's built-in configuration: its identity, its four windows, the bundle icons,
// and the update feed with its verification key. It is data, built once at start-up; nothing in
// it is computed.
#pragma once

#include <string>
#include <vector>

#include "platform/window_settings.h"

namespace app {

struct PackageConfig {
  std::string name;
  std::string authors;
  std::string description;
  std::string id;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  // Base64 of the two-line public-key file against which downloaded updates are checked.
  std::string pubkey;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  PackageConfig package;
  std::vector<platform::WebWindowSpec> windows;  // main, voice, dictation, border
  std::vector<std::string> icons;
  UpdaterConfig updater;
};

AppConfig build_app_config();

}  // namespace app
