#include "platform/opener.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;

// A desktop where one test application is the default handler for a private URL scheme and for
// plain text; the application writes the address it was given to a file.
class GioOpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    received = home.root() / "received";
    const fs::path script = home.root() / "handler.sh";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << received.string()
                          << ".tmp' && mv '" << received.string() << ".tmp' '" << received.string()
                          << "'\n";
    ::chmod(script.c_str(), 0755);

    fs::create_directories(home.data_home() / "applications");
    std::ofstream(home.data_home() / "applications" / "opener-test.desktop")
        << "[Desktop Entry]\nType=Application\nName=Opener test\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/openertest;text/plain;\nNoDisplay=true\n";
    // Two handlers of the address's own scheme: one that cannot start (it ends at once with an
    // error, as a browser whose program is missing does) and one that stays.
    std::ofstream(home.data_home() / "applications" / "failing-test.desktop")
        << "[Desktop Entry]\nType=Application\nName=Failing browser\nExec=false "
           "%u\nMimeType=x-scheme-handler/failingtest;\nNoDisplay=true\n";
    std::ofstream(home.data_home() / "applications" / "lasting-test.desktop")
        << "[Desktop Entry]\nType=Application\nName=Lasting browser\nExec=sh -c \"sleep 3\" "
           "lasting %u\nMimeType=x-scheme-handler/lastingtest;\nNoDisplay=true\n";
    std::ofstream(home.config_home() / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/openertest=opener-test.desktop\n"
           "text/plain=opener-test.desktop\nx-scheme-handler/failingtest=failing-test.desktop\n"
           "x-scheme-handler/lastingtest=lasting-test.desktop\n";
  }

  // What the handler received, waiting a generous bound for it to start.
  std::string handler_argument() {
    for (int i = 0; i < 1000 && !fs::exists(received); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream in(received);
    std::stringstream text;
    text << in.rdbuf();
    fs::remove(received);
    return text.str();
  }

  test::TempHome home;
  fs::path received;
  std::unique_ptr<platform::Opener> opener = platform::make_system_opener();
};

TEST_F(GioOpenerTest, OpensUrlsAndFilesWithTheDefaultHandler) {
  ASSERT_TRUE(opener->open_url("openertest://callback?state=a%20b"));
  EXPECT_EQ(handler_argument(), "openertest://callback?state=a%20b");

  const fs::path note = home.root() / "visit note #1.txt";
  std::ofstream(note) << "text";
  auto opened = opener->open_path(note);
  ASSERT_TRUE(opened) << opened.error().message();
  // GIO hands a local file to a %u handler as its path.
  EXPECT_EQ(handler_argument(), note.string());

  // GIO reports a started handler as opened; watched, one that ends at once with an error is
  // not. (Here, not in a test of its own: GIO keeps the first test's handlers for the process.)
  EXPECT_TRUE(opener->open_url("failingtest://connect"));
  auto failed = opener->open_url_watched("failingtest://connect");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Failing browser ended at once with exit status 1");

  auto ended_well = opener->open_url_watched("openertest://callback");
  EXPECT_TRUE(ended_well) << ended_well.error().message();
  EXPECT_EQ(handler_argument(), "openertest://callback");
  auto lasting = opener->open_url_watched("lastingtest://connect");
  EXPECT_TRUE(lasting) << lasting.error().message();

  auto none = opener->open_url_watched("nohandlerscheme://x");
  ASSERT_FALSE(none);
  EXPECT_FALSE(none.error().message().empty());
}

TEST_F(GioOpenerTest, SchemeWithoutHandlerIsAnError) {
  auto result = opener->open_url("nohandlerscheme://x");
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().message().empty());
}

}  // namespace
