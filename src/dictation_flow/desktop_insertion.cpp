#include "dictation_flow/desktop_insertion.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>

#include "rt/blocking.h"

namespace dictation_flow {

namespace {

class DesktopInsertion final : public Insertion,
                               public std::enable_shared_from_this<DesktopInsertion> {
 public:
  explicit DesktopInsertion(dictation_inject::Desktop desktop) : desktop_(std::move(desktop)) {}

  std::shared_ptr<voice::LiveInserter> start_live_typing() override {
    if (!desktop_.input_trusted()) return nullptr;
    auto target = dictation_inject::frontmost_target(*desktop_.workspace);
    if (!target) return nullptr;
    return dictation_inject::RealtimeInserter::create(desktop_, target);
  }

  rt::Task<dictation_inject::ReleaseAction> release_action(
      std::shared_ptr<voice::LiveInserter> inserter, std::string final_text) override {
    auto live = std::dynamic_pointer_cast<dictation_inject::RealtimeInserter>(inserter);
    if (!live) co_return dictation_inject::ReleaseAction{};
    co_return co_await live->release_action(std::move(final_text));
  }

  rt::Task<std::expected<void, std::string>> insert_at_focus(std::string text) override {
    auto self = shared_from_this();
    auto inserted =
        co_await dictation_inject::inject_text_at_focus_async(desktop_, std::move(text));
    if (inserted) {
      // A paste puts our offer back once the app has read it: what the clipboard holds now is
      // still the copy of the whole text, under the count that putting it back left.
      auto clipboard = desktop_.clipboard;
      auto count = co_await rt::blocking(*desktop_.runtime,
                                         [clipboard] { return clipboard->change_count(); });
      std::lock_guard lock(mutex_);
      if (copy_) copy_ = count;
    }
    co_return inserted;
  }

  rt::Task<void> copy_to_clipboard(std::string text, bool shared_workstation) override {
    auto self = shared_from_this();
    auto clipboard = desktop_.clipboard;
    auto copy = co_await rt::blocking(*desktop_.runtime, [clipboard, text, shared_workstation] {
      return dictation_inject::copy_text(*clipboard, text, shared_workstation);
    });
    std::lock_guard lock(mutex_);
    copy_ = copy;
  }

  rt::Task<void> clear_clipboard_if_holds(std::string text) override {
    auto self = shared_from_this();
    std::optional<std::int64_t> copy;
    {
      std::lock_guard lock(mutex_);
      copy = copy_;
    }
    if (!copy) co_return;
    auto clipboard = desktop_.clipboard;
    co_await rt::blocking(*desktop_.runtime, [clipboard, copy, text] {
      // Ours only if nobody copied since, and still exactly the dictated text.
      const auto saved = clipboard->save();
      const bool holds = std::any_of(saved.begin(), saved.end(), [&](const auto& item) {
        return item.target == "UTF8_STRING" && item.bytes == text;
      });
      if (holds) (void)dictation_inject::clear_if_still_ours(*clipboard, *copy);
    });
  }

 private:
  dictation_inject::Desktop desktop_;
  std::mutex mutex_;
  // The change count our last offer of the dictated text left on the clipboard.
  std::optional<std::int64_t> copy_;
};

}  // namespace

std::shared_ptr<Insertion> make_desktop_insertion(dictation_inject::Desktop desktop) {
  return std::make_shared<DesktopInsertion>(std::move(desktop));
}

}  // namespace dictation_flow
