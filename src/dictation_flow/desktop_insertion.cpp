/*
 * Carries dictated text to whatever has the user's focus, either typed live or inserted in one go,
 * with clipboard copies beside it. start_live_typing hands out an inserter, or null when live
 * typing cannot start, and the same pointer comes back to release_action, which asks it what to do
 * with the final text. The clipboard calls run as blocking jobs on the desktop's runtime.
 */
#include "dictation_flow/desktop_insertion.h"

#include "rt/blocking.h"

namespace dictation_flow {

namespace {

class DesktopInsertion final : public Insertion {
 public:
  DesktopInsertion(dictation_inject::Desktop desktop, bool live_typing)
      : desktop_(std::move(desktop)), live_typing_(live_typing) {}

  std::shared_ptr<voice::LiveInserter> start_live_typing() override {
    // The flag is tested first, so with live typing off the desktop is not asked about input
    // trust. Null is an ordinary answer here, which release_action accepts.
    if (!live_typing_ || !desktop_.input_trusted()) return nullptr;
    auto target = dictation_inject::frontmost_target(*desktop_.workspace);
    if (!target) return nullptr;
    return dictation_inject::RealtimeInserter::create(desktop_, target);
  }

  rt::Task<dictation_inject::ReleaseAction> release_action(
      std::shared_ptr<voice::LiveInserter> inserter, std::string final_text) override {
    // A null pointer and an inserter of another kind both cast to null, and either way the answer
    // is a default ReleaseAction.
    auto live = std::dynamic_pointer_cast<dictation_inject::RealtimeInserter>(inserter);
    if (!live) co_return dictation_inject::ReleaseAction{};
    co_return co_await live->release_action(std::move(final_text));
  }

  rt::Task<std::expected<void, std::string>> insert_at_focus(std::string text) override {
    co_return co_await dictation_inject::inject_text_at_focus_async(desktop_, std::move(text));
  }

  rt::Task<void> copy_to_clipboard(std::string text, bool shared_workstation) override {
    auto clipboard = desktop_.clipboard;
    // The job captures the pointer and the text by value, so it does not reach back into this
    // object. The copy's result is dropped, so a caller cannot learn of a failure here.
    co_await rt::blocking(*desktop_.runtime, [clipboard, text, shared_workstation] {
      (void)dictation_inject::copy_text(*clipboard, text, shared_workstation);
    });
  }

  rt::Task<void> clear_clipboard_if_holds(std::string text) override {
    auto clipboard = desktop_.clipboard;
    co_await rt::blocking(*desktop_.runtime, [clipboard, text] {
      (void)dictation_inject::clear_if_holds(*clipboard, text);
    });
  }

 private:
  dictation_inject::Desktop desktop_;
  bool live_typing_;
};

}  // namespace

std::shared_ptr<Insertion> make_desktop_insertion(dictation_inject::Desktop desktop,
                                                  bool live_typing) {
  return std::make_shared<DesktopInsertion>(std::move(desktop), live_typing);
}

}  // namespace dictation_flow
