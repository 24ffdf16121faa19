// A panel of the program that records what was done to it ("main hide", "voice show",
// "main passthrough on") into a log the test shares between panels.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "panels/panel.h"

namespace test {

struct PanelLog {
  std::mutex mutex;
  std::vector<std::string> lines;

  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(lines, {});
  }
};

class FakePanel final : public panels::Panel {
 public:
  FakePanel(std::string name, std::shared_ptr<PanelLog> log, bool shown,
            platform::ScreenRect where = {}, std::uint64_t window = 0)
      : name_(std::move(name)),
        log_(std::move(log)),
        shown_(shown),
        where_(where),
        window_(window) {}

  bool visible() override { return shown_; }
  void hide() override {
    shown_ = false;
    log_->add(name_ + " hide");
  }
  void show() override {
    shown_ = true;
    log_->add(name_ + " show");
  }
  std::uint64_t window_id() override { return window_; }
  platform::ScreenRect rect() override { return where_; }
  void set_passthrough(bool on) override {
    log_->add(name_ + " passthrough " + (on ? "on" : "off"));
  }

 private:
  std::string name_;
  std::shared_ptr<PanelLog> log_;
  bool shown_;
  platform::ScreenRect where_;
  std::uint64_t window_;
};

}  // namespace test
