// Feeds a pipe source of scripts/with-pulse (48 kHz stereo, 32-bit float) 20 ms of quiet noise
// every 20 ms until destroyed, as a microphone would: a recording of it streams audio for as long
// as it runs.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace test {

class PulseSourceFeeder {
 public:
  explicit PulseSourceFeeder(std::string fifo) : thread_([this, fifo] { run(fifo); }) {}
  ~PulseSourceFeeder() {
    stop_ = true;
    thread_.join();
  }
  PulseSourceFeeder(const PulseSourceFeeder&) = delete;
  PulseSourceFeeder& operator=(const PulseSourceFeeder&) = delete;

 private:
  void run(const std::string& fifo) {
    // Never blocking for good: a source nobody records may stop draining its pipe.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) return;
    std::vector<float> block(960 * 2);
    for (std::size_t i = 0; i < block.size(); ++i)
      block[i] = static_cast<float>(i % 7) * 0.01f;
    auto next = std::chrono::steady_clock::now();
    while (!stop_) {
      const char* data = reinterpret_cast<const char*>(block.data());
      std::size_t left = block.size() * sizeof(float);
      while (left > 0 && !stop_) {
        const ssize_t n = ::write(fd, data, left);
        if (n > 0) {
          data += n;
          left -= static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
          pollfd p{fd, POLLOUT, 0};
          ::poll(&p, 1, 50);
        } else {
          stop_ = true;
        }
      }
      next += std::chrono::milliseconds(20);
      std::this_thread::sleep_until(next);
    }
    ::close(fd);
  }

  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace test
