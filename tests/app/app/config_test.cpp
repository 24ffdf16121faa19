/*
 * Checks the fixed configuration the program is built with: the four windows in their order, and
 * where the updater looks and with which key.
 */
#include "app/config.h"

#include <gtest/gtest.h>

#include "core/codec.h"

namespace {

TEST(AppConfig, FourHiddenFramelessWindowsInOrder) {
  const auto config = app::build_app_config();
  struct Expected {
    std::string_view label, address, title;
    int width, height;
    bool first_mouse;
  };
  const Expected expected[] = {
      {"main", "index.html", "Marrowlight Computer", 280, 40, true},
      {"voice", "index.html?voice=true", "Marrowlight Voice", 300, 300, false},
      {"dictation", "index.html?dictation=true", "Marrowlight Dictation", 300, 52, false},
      {"border", "index.html?border=true", "marrowlight-computer-border", 1920, 1080, false},
  };
  // Stops here on a different count, since the loop indexes expected by the position of the
  // configured window.
  ASSERT_EQ(config.windows.size(), std::size(expected));
  for (std::size_t i = 0; i < config.windows.size(); ++i) {
    const auto& w = config.windows[i];
    const auto& e = expected[i];
    EXPECT_EQ(w.label, e.label);
    EXPECT_EQ(w.address, e.address);
    EXPECT_EQ(w.title, e.title);
    EXPECT_EQ(w.width, e.width);
    EXPECT_EQ(w.height, e.height);
    EXPECT_EQ(w.accept_first_mouse, e.first_mouse) << w.label;
    EXPECT_FALSE(w.visible);
    EXPECT_FALSE(w.decorations);
    EXPECT_FALSE(w.resizable);
    EXPECT_TRUE(w.transparent && w.always_on_top && w.skip_taskbar && w.file_drop);
  }
  EXPECT_EQ(config.version, "0.2.4");
  EXPECT_EQ(config.product_name, "Marrowlight Computer");
}

TEST(AppConfig, UpdateKeyIsABase64TwoLinePublicKeyFile) {
  const auto config = app::build_app_config();
  // 152 base64 characters are 38 groups of four and decode to at most 114 bytes.
  ASSERT_EQ(config.updater.pubkey.size(), 152u);
  auto decoded = core::base64_decode(config.updater.pubkey);
  ASSERT_TRUE(decoded);
  const std::string text(decoded->begin(), decoded->end());
  const auto first_break = text.find('\n');
  ASSERT_NE(first_break, std::string::npos);
  EXPECT_TRUE(text.starts_with("untrusted comment: "));
  // The second newline has to be the last character. For "a\nb\n" the first break is at 1, the
  // search from 2 finds 3, and that is the size 4 less 1.
  EXPECT_EQ(text.find('\n', first_break + 1), text.size() - 1) << "exactly two lines";
  ASSERT_EQ(config.updater.endpoints.size(), 1u);
  EXPECT_TRUE(config.updater.endpoints[0].starts_with("https://"));
  EXPECT_TRUE(config.updater.endpoints[0].ends_with("/computer/latest.json"));
}

}  // namespace
