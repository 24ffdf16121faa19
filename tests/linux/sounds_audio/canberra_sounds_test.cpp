// The sound cues through libcanberra against a private PulseAudio server with a sink: each cue
// becomes one playback stream on the server (a cue the sound theme lacks would make none).
#include "linux_pulse/canberra_sounds.h"
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

using namespace std::chrono_literals;

// The server's change notices, as `pactl subscribe` prints them.
class ServerEvents {
 public:
  ServerEvents() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = test::start_child(
        {.argv = {"pactl", "subscribe"}, .errors_to_output = false, .output_fd = fds[1]});
    ::close(fds[1]);
    fd_ = fds[0];
  }
  ~ServerEvents() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) ::close(fd_);
  }

  // Reads until `line` has been printed `count` times in all, at most `bound`.
  bool wait_for(const std::string& line, std::size_t count, std::chrono::milliseconds bound = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (occurrences(line) < count) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buffer[512];
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) return false;
      text_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }

  std::size_t occurrences(const std::string& line) const {
    std::size_t count = 0;
    for (auto at = text_.find(line); at != std::string::npos; at = text_.find(line, at + 1))
      ++count;
    return count;
  }
  const std::string& text() const { return text_; }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string text_;
};

int run(const char* command) {
  return std::system(command);
}

TEST(CanberraSounds, EachCueIsPlayedAsItsThemeEvent) {
  ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run under scripts/with-pulse --sink";
  ServerEvents events;
  // A change of our own shows that the notices are being listened to; the ones made before the
  // listener was set up are not reported, so it is made again until one is.
  bool listening = false;
  for (int attempt = 0; attempt < 40 && !listening; ++attempt) {
    // A new volume each time: setting the same one again changes nothing and tells no one.
    const std::string volume =
        "pactl set-sink-volume speaker " + std::to_string(50 + attempt) + "%";
    ASSERT_EQ(run(volume.c_str()), 0);
    listening = events.wait_for("Event 'change' on sink #", 1, 500ms);
  }
  ASSERT_TRUE(listening) << events.text();
  auto sounds = linux_pulse::make_canberra_sounds();
  const std::pair<platform::Sound, const char*> cues[] = {
      {platform::Sound::recording_started, "message-new-instant"},
      {platform::Sound::recording_stopped, "message"},
      {platform::Sound::screenshot, "screen-capture"},
  };
  std::size_t played = 0;
  for (const auto& [cue, event] : cues) {
    EXPECT_EQ(linux_pulse::sound_event_id(cue), event);
    sounds->play(cue);
    EXPECT_TRUE(events.wait_for("Event 'new' on sink-input #", ++played)) << event << "\n"
                                                                          << events.text();
  }
}

TEST(CanberraSounds, NoSoundServerIsNoError) {
  ::setenv("PULSE_SERVER", "unix:/nonexistent/pulse/native", 1);
  auto sounds = linux_pulse::make_canberra_sounds();
  const auto start = std::chrono::steady_clock::now();
  sounds->play(platform::Sound::recording_started);
  sounds->play(platform::Sound::screenshot);
  // Nothing is heard, nothing is thrown, and the caller is not held up.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

}  // namespace
