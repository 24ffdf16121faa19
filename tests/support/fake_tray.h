// A tray in memory: records the item it made and every change asked of it, one line each
// ("title Working…", "title none", "tooltip <text>", "text toggle-bar <text>", "enabled sign-out
// false"), and lets the test choose menu entries and send icon events as the desktop would.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/tray.h"

namespace test {

class FakeTray final : public platform::Tray {
 public:
  struct Log {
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

  class Entry final : public platform::TrayMenuItem {
   public:
    Entry(std::shared_ptr<Log> log, std::string id) : log_(std::move(log)), id_(std::move(id)) {}
    void set_text(std::string text) override { log_->add("text " + id_ + " " + text); }
    void set_enabled(bool enabled) override {
      log_->add("enabled " + id_ + (enabled ? " true" : " false"));
    }

   private:
    std::shared_ptr<Log> log_;
    std::string id_;
  };

  class Item final : public platform::TrayItem {
   public:
    Item(std::shared_ptr<Log> log, platform::TraySpec spec)
        : log_(std::move(log)), spec_(std::move(spec)) {}
    void set_title(std::optional<std::string> title) override {
      log_->add("title " + title.value_or("none"));
    }
    void set_tooltip(std::string text) override { log_->add("tooltip " + text); }
    std::shared_ptr<platform::TrayMenuItem> menu_item(std::string_view id) override {
      for (const auto& entry : spec_.menu)
        if (!entry.separator && entry.id == id) return std::make_shared<Entry>(log_, entry.id);
      return nullptr;
    }
    const platform::TraySpec& spec() const { return spec_; }

   private:
    std::shared_ptr<Log> log_;
    platform::TraySpec spec_;
  };

  core::Result<std::shared_ptr<platform::TrayItem>> make_item(platform::TraySpec spec) override {
    if (fail_with) return core::fail(*fail_with);
    item = std::make_shared<Item>(log, std::move(spec));
    return item;
  }
  bool shows_tooltips() const override { return tooltips; }
  std::shared_ptr<platform::TrayItem> find(std::string_view id) override {
    if (item && !hidden && item->spec().id == id) return item;
    return nullptr;
  }

  // What the desktop does: the user chooses an entry, or acts on the icon.
  void choose(std::string_view id) { item->spec().on_menu(id); }
  void icon(const platform::TrayIconEvent& event) { item->spec().on_icon(event); }

  std::shared_ptr<Log> log = std::make_shared<Log>();
  std::shared_ptr<Item> item;
  std::optional<std::string> fail_with;  // make_item fails with this text
  bool hidden = false;                   // find answers none
  bool tooltips = true;                  // shows_tooltips
};

}  // namespace test
