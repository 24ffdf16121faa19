// The permission commands: their answers from the probes (on fakes), and the Linux probes on the
// private desktop of the test script, with private PulseAudio servers started through
// scripts/with-pulse for the microphone.
#include "permissions/permissions.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "bridge/command_registry.h"
#include "core/file.h"
#include "core/log.h"
#include "permissions/commands.h"
#include "platform/accessibility.h"
#include "rt/runtime.h"
#include "support/fake_desktop.h"
#include "support/process_watch.h"
#include "support/source_dir.h"
#include "support/temp_home.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using platform::SoundInput;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class FakeProbes final : public platform::PermissionProbes {
 public:
  // The switch, or why other programs cannot be read.
  std::expected<bool, std::string> a11y = true;
  // Empty: the capture succeeds.
  std::string capture_refused;
  SoundInput sound = SoundInput::available;
  std::vector<std::string> calls;

  std::expected<bool, std::string> accessibility_switch() override { return a11y; }
  bool enable_accessibility() override {
    calls.push_back("enable accessibility");
    if (a11y) a11y = true;
    return a11y.has_value();
  }
  std::expected<void, std::string> capture_screen_pixel() override {
    calls.push_back("capture");
    if (!capture_refused.empty()) return std::unexpected(capture_refused);
    return {};
  }
  SoundInput sound_input() override { return sound; }
};

std::string reply_text(const bridge::CommandReply& reply) {
  return reply ? core::to_json_text(*reply) : "error: " + reply.error();
}

// The screen asks no permission on X11 and nothing grants it elsewhere; the microphone is there
// or not by what the sound server offers: neither has a state that a button could change. The
// accessibility switch off is "notAsked", whose button (request_permission) turns it on; without
// a bus or under Wayland nothing the row could offer helps, and it says what would.
TEST(CheckPermissions, AnswersTheThreeKeysInOrderFromTheProbesWithWhyOneIsUnavailable) {
  struct Case {
    std::expected<bool, std::string> a11y;
    std::string capture_refused;
    SoundInput sound;
    std::string_view reply;
  };
  const Case cases[] = {
      {true, "", SoundInput::available,
       R"({"accessibility":"granted","screenRecording":"notNeeded","microphone":"granted"})"},
      {false, "", SoundInput::none,
       R"({"accessibility":"notAsked","screenRecording":"notNeeded","microphone":"unavailable",)"
       R"("reasons":{"microphone":"the sound server offers no microphone"}})"},
      {std::unexpected("the accessibility bus does not answer"), "", SoundInput::available,
       R"({"accessibility":"unavailable","screenRecording":"notNeeded","microphone":"granted",)"
       R"("reasons":{"accessibility":"the accessibility bus does not answer"}})"},
      {std::unexpected(std::string(platform::kX11SessionStep)),
       "screen capture needs an X11 session", SoundInput::no_server,
       R"({"accessibility":"unavailable","screenRecording":"unavailable","microphone":)"
       R"("unavailable","reasons":{"accessibility":"log in to an X11 session, e.g. “GNOME )"
       R"(on Xorg” at the login screen","screenRecording":"screen capture needs an X11 )"
       R"(session","microphone":"no sound server is running"}})"},
  };
  for (const auto& c : cases) {
    FakeProbes probes;
    probes.a11y = c.a11y;
    probes.capture_refused = c.capture_refused;
    probes.sound = c.sound;
    EXPECT_EQ(core::to_json_text(permissions::check_permissions(probes).to_json()), c.reply);
  }
}

TEST(RequestPermission, ActsOnlyOnTheExactNames) {
  const std::pair<std::string_view, std::vector<std::string>> cases[] = {
      {"accessibility", {"enable accessibility"}},
      {"screenRecording", {"capture"}},
      {"microphone", {}},
      {"Microphone", {}},
      {"Accessibility", {}},
      {"camera", {}},
  };
  for (const auto& [name, calls] : cases) {
    FakeProbes probes;
    permissions::request_permission(name, probes);
    EXPECT_EQ(probes.calls, calls) << name;
  }
}

// No desktop's settings panel reliably has the accessibility switch: "Fix" on that row turns it
// on as "Grant" does. The microphone opens the first installed sound panel, and says so in the
// log when there is none rather than doing nothing silently.
TEST(OpenPermissionSettings, TurnsTheSwitchOnOrStartsTheFirstInstalledSoundPanel) {
  test::FakeClock clock;
  test::FakeDesktop desktop(clock);
  desktop.installed["pavucontrol"] = {};
  FakeProbes probes;
  permissions::open_permission_settings("microphone", probes, desktop);
  EXPECT_THAT(desktop.events(),
              ElementsAre("launch gnome-sound-panel", "launch kcm_pulseaudio",
                          "launch org.pulseaudio.pavucontrol", "launch pavucontrol"));
  EXPECT_THAT(probes.calls, IsEmpty());

  test::FakeDesktop none(clock);
  for (const auto name : {"screenRecording", "Microphone", "Accessibility", "camera"})
    permissions::open_permission_settings(name, probes, none);
  EXPECT_THAT(none.events(), IsEmpty());
  EXPECT_THAT(probes.calls, IsEmpty());

  probes.a11y = false;
  permissions::open_permission_settings("accessibility", probes, none);
  EXPECT_THAT(probes.calls, ElementsAre("enable accessibility"));
  EXPECT_THAT(none.events(), IsEmpty());
  EXPECT_EQ(core::to_json_text(permissions::check_permissions(probes).to_json()),
            R"({"accessibility":"granted","screenRecording":"notNeeded","microphone":"granted"})");

  std::vector<std::string> lines;
  core::set_log_sink([&lines](core::LogStream, const std::string& line) { lines.push_back(line); });
  permissions::open_permission_settings("microphone", probes, none);
  core::set_log_sink({});
  EXPECT_THAT(lines, ElementsAre("[permissions] no sound settings panel is installed to open for "
                                 "the microphone"));
}

// --- the Linux probes, on the test script's desktop ---------------------------------------------

// The desktop's accessibility switch, put back as it was when the test ends: it is a setting of
// the whole desktop session.
class A11ySwitch {
 public:
  A11ySwitch() : before_(read()) {}
  ~A11ySwitch() { set(before_); }
  static bool read() {
    return std::system(
               "dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus "
               "org.freedesktop.DBus.Properties.Get string:org.a11y.Status "
               "string:IsEnabled 2>/dev/null | grep -q 'boolean true'") == 0;
  }
  static void set(bool on) {
    const std::string command =
        std::string(
            "dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus "
            "org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:IsEnabled "
            "variant:boolean:") +
        (on ? "true" : "false") + " >/dev/null 2>&1";
    (void)std::system(command.c_str());
  }

 private:
  bool before_;
};

// A private PulseAudio server from scripts/with-pulse (its options, then `setup`, a shell command
// run against it), used by this process through PULSE_SERVER while the object lives.
class PrivatePulse {
 public:
  PrivatePulse(std::vector<std::string> options, std::string setup) {
    const fs::path ready = home_.root() / "pulse-server";
    std::vector<std::string> args = {test::source_dir() + "/scripts/with-pulse"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(),
                {"--", "bash", "-c",
                 setup + " && printf %s \"$PULSE_SERVER\" > \"$1.tmp\" && mv \"$1.tmp\" "
                         "\"$1\" && read -r line",
                 "pulse", ready.string()});
    std::vector<char*> argv;
    for (auto& arg : args)
      argv.push_back(arg.data());
    argv.push_back(nullptr);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    input_ = fds[1];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    if (test::wait_until([&] { return fs::exists(ready); })) {
      auto server = core::read_file(ready);
      if (server) set_server(*server);
    }
  }
  ~PrivatePulse() {
    if (input_ >= 0) ::close(input_);  // ends `read`, and with it the server
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    if (!saved_) return;
    if (before_) {
      ::setenv("PULSE_SERVER", before_->c_str(), 1);
    } else {
      ::unsetenv("PULSE_SERVER");
    }
  }
  bool up() const { return up_; }

  void set_server(const std::string& server) {
    if (!saved_) {
      const char* before = ::getenv("PULSE_SERVER");
      before_ = before ? std::optional<std::string>(before) : std::nullopt;
      saved_ = true;
    }
    ::setenv("PULSE_SERVER", server.c_str(), 1);
    up_ = true;
  }

 private:
  test::TempHome home_;
  pid_t pid_ = -1;
  int input_ = -1;
  bool up_ = false;
  bool saved_ = false;
  std::optional<std::string> before_;
};

class LinuxPermissions : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr)
      GTEST_SKIP() << "needs a desktop: run under scripts/with-desktop";
    permissions::register_commands(work_, probes_, desktop_, runtime_);
  }

  std::string call(std::string name, core::Json args = core::Json::object()) {
    return reply_text(rt::block_on(runtime_, work_.invoke(std::move(name), std::move(args))));
  }

  rt::Runtime runtime_{{.io_threads = 1, .blocking_threads = 2}};
  std::shared_ptr<platform::PermissionProbes> probes_ = platform::make_permission_probes();
  std::shared_ptr<platform::Workspace> desktop_ = platform::make_unavailable_workspace();
  bridge::CommandRegistry work_;
};

// The desktop's own accessibility bus, read back with dbus-send: with its switch off the row
// offers "Grant" (notAsked), and either of the row's buttons turns the switch on.
TEST_F(LinuxPermissions, AccessibilityFollowsTheDesktopSwitchAndEitherButtonTurnsItOn) {
  A11ySwitch restore;
  PrivatePulse pulse({"--rate", "48000", "--channels", "1"}, "true");
  ASSERT_TRUE(pulse.up());
  for (const std::string command : {"request_permission", "open_permission_settings"}) {
    A11ySwitch::set(false);
    ASSERT_FALSE(A11ySwitch::read());
    EXPECT_EQ(probes_->accessibility_switch(), false);
    EXPECT_EQ(
        call("check_permissions"),
        R"({"accessibility":"notAsked","screenRecording":"notNeeded","microphone":"granted"})");
    EXPECT_EQ(call(command, {{"permission", "accessibility"}}), "null");
    EXPECT_TRUE(A11ySwitch::read()) << command;
    EXPECT_EQ(call("check_permissions"),
              R"({"accessibility":"granted","screenRecording":"notNeeded","microphone":"granted"})")
        << command;
  }
}

// Sets XDG_SESSION_TYPE for the object's life.
class SessionType {
 public:
  explicit SessionType(const char* type) {
    const char* before = std::getenv("XDG_SESSION_TYPE");
    if (before) before_ = before;
    ::setenv("XDG_SESSION_TYPE", type, 1);
  }
  ~SessionType() {
    if (before_) {
      ::setenv("XDG_SESSION_TYPE", before_->c_str(), 1);
    } else {
      ::unsetenv("XDG_SESSION_TYPE");
    }
  }

 private:
  std::optional<std::string> before_;
};

// Under Wayland the switch changes nothing for the drivers, so the row does not offer it: it says
// what helps, whatever the switch says.
TEST_F(LinuxPermissions, UnderWaylandAccessibilityNamesAnX11Session) {
  A11ySwitch restore;
  A11ySwitch::set(true);
  SessionType wayland("wayland");
  const auto reply = core::parse_json(call("check_permissions"));
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["accessibility"], "unavailable");
  EXPECT_EQ((*reply)["reasons"]["accessibility"],
            "log in to an X11 session, e.g. \u201cGNOME on Xorg\u201d at the login screen");
}

TEST_F(LinuxPermissions, TheScreenIsRecordedOnlyInAnX11Session) {
  EXPECT_TRUE(probes_->capture_screen_pixel().has_value());
  const char* before = std::getenv("XDG_SESSION_TYPE");
  const std::optional<std::string> saved =
      before ? std::optional<std::string>(before) : std::nullopt;
  ::setenv("XDG_SESSION_TYPE", "wayland", 1);
  // The X server is still reachable (XWayland would be): the session type alone decides.
  const auto refused = probes_->capture_screen_pixel();
  EXPECT_EQ(refused ? std::string("captured") : refused.error(),
            "screen capture needs an X11 session");
  const auto reply = core::parse_json(call("check_permissions"));
  if (saved) {
    ::setenv("XDG_SESSION_TYPE", saved->c_str(), 1);
  } else {
    ::unsetenv("XDG_SESSION_TYPE");
  }
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["screenRecording"], "unavailable");
  EXPECT_EQ((*reply)["reasons"]["screenRecording"], "screen capture needs an X11 session");
}

TEST_F(LinuxPermissions, TheMicrophoneIsThereOnlyWithARealSource) {
  {
    PrivatePulse pulse({"--rate", "16000", "--channels", "1"}, "true");
    ASSERT_TRUE(pulse.up());
    EXPECT_EQ(probes_->sound_input(), SoundInput::available);
  }
  {
    // A null sink brings a monitor source, which only hears the speakers.
    PrivatePulse pulse({"--no-source"}, "pactl load-module module-null-sink >/dev/null");
    ASSERT_TRUE(pulse.up());
    EXPECT_EQ(probes_->sound_input(), SoundInput::none);
    const auto reply = core::parse_json(call("check_permissions"));
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["microphone"], "unavailable");
    EXPECT_EQ((*reply)["reasons"],
              core::Json({{"microphone", "the sound server offers no microphone"}}));
  }
  {
    PrivatePulse none({"--no-source"}, "true");
    none.set_server("unix:/nonexistent/pulse/native");
    EXPECT_EQ(probes_->sound_input(), SoundInput::no_server);
    EXPECT_EQ(call("check_permissions"),
              std::string(R"({"accessibility":")") + (A11ySwitch::read() ? "granted" : "notAsked") +
                  R"(","screenRecording":"notNeeded","microphone":"unavailable",)"
                  R"("reasons":{"microphone":"no sound server is running"}})");
  }
}

}  // namespace
