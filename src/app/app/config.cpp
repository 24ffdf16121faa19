#include "app/config.h"

#include "data_dirs/paths.h"

namespace app {

AppConfig build_app_config() {
  AppConfig config;
  config.product_name = "Marrowlight Computer";
  config.version = MARROWLIGHT_VERSION;
  config.identifier = std::string(data_dirs::kAppIdentifier);
  config.package = {"Marrowlight Computer", "Marrowlight", "Marrowlight Computer",
                    "marrowlight-computer"};

  platform::WebWindowSpec main{"main", "index.html", "Marrowlight Computer", 280, 40};
  // A click on the inactive bar acts at once instead of only activating it.
  main.accept_first_mouse = true;
  // The voice panel's orb is WebGL; the border breathes over the whole screen for a whole run.
  platform::WebWindowSpec voice{"voice", "index.html?voice=true", "Marrowlight Voice", 300, 300};
  voice.composited = true;
  platform::WebWindowSpec border{"border", "index.html?border=true", "marrowlight-computer-border",
                                 1920, 1080};
  border.composited = true;
  config.windows = {
      main,
      voice,
      {"dictation", "index.html?dictation=true", "Marrowlight Dictation", 300, 52},
      border,
  };

  config.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                  "icons/icon.ico"};

  config.updater.endpoints = {"https://downloads.marrowlight.com/computer/latest.json"};
  config.updater.pubkey =
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMjE2NjgyQTMwOUFFOEVDQwpSV1RNanE0Sm80Sm1J"
      "YWo5VFMxZE5jbXVybkNzUDVpZy9sdUFjWSt5NXNsWU1PMGk5K1llSmtyNQo=";

  return config;
}

}  // namespace app
