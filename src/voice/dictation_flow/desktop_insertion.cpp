#include "dictation_flow/desktop_insertion.h"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>

#include "rt/blocking.h"

namespace dictation_flow {

namespace {

namespace asio = boost::asio;
using dictation_inject::ReleaseAction;

// Typing at release only: nothing is typed while the key is held, but every committed update
// still checks that the app and window in front are those of the key press, so that the words
// never go to an app that came to the front meanwhile (another patient's chart).
class FocusWatch final : public voice::LiveInserter,
                         public std::enable_shared_from_this<FocusWatch> {
 public:
  FocusWatch(dictation_inject::Desktop desktop, dictation_inject::Target target)
      : desktop_(std::move(desktop)),
        target_(target),
        serial_(asio::make_strand(desktop_.runtime->blocking_executor())) {}

  void on_committed(const std::string&) override {
    // Reading the window in front blocks: one check after the other, on the blocking pool.
    asio::post(serial_, [self = shared_from_this()] {
      if (self->closed_.load() || self->moved_.load()) return;
      if (dictation_inject::frontmost_target(*self->desktop_.workspace) != self->target_)
        self->moved_.store(true);
    });
  }

  // After the checks of the updates handed in before it; later updates check nothing.
  rt::Task<ReleaseAction> release_action() {
    co_await asio::post(serial_, asio::use_awaitable);
    closed_.store(true);
    if (moved_.load()) co_return ReleaseAction{ReleaseAction::Kind::CopyOnly, ""};
    co_return ReleaseAction{};
  }

 private:
  dictation_inject::Desktop desktop_;
  dictation_inject::Target target_;
  asio::strand<asio::thread_pool::executor_type> serial_;
  std::atomic<bool> moved_{false};
  std::atomic<bool> closed_{false};
};

class DesktopInsertion final : public Insertion {
 public:
  DesktopInsertion(dictation_inject::Desktop desktop, bool live_typing)
      : desktop_(std::move(desktop)), live_typing_(live_typing) {}

  std::shared_ptr<voice::LiveInserter> start_live_typing() override {
    if (!desktop_.input_trusted()) return nullptr;
    auto target = dictation_inject::frontmost_target(*desktop_.workspace);
    if (!target) return nullptr;
    if (!live_typing_) return std::make_shared<FocusWatch>(desktop_, *target);
    return dictation_inject::RealtimeInserter::create(desktop_, target);
  }

  rt::Task<dictation_inject::ReleaseAction> release_action(
      std::shared_ptr<voice::LiveInserter> inserter, std::string final_text) override {
    if (auto watch = std::dynamic_pointer_cast<FocusWatch>(inserter))
      co_return co_await watch->release_action();
    auto live = std::dynamic_pointer_cast<dictation_inject::RealtimeInserter>(inserter);
    if (!live) co_return dictation_inject::ReleaseAction{};
    co_return co_await live->release_action(std::move(final_text));
  }

  rt::Task<std::expected<void, std::string>> insert_at_focus(std::string text) override {
    co_return co_await dictation_inject::inject_text_at_focus_async(desktop_, std::move(text));
  }

  rt::Task<void> copy_to_clipboard(std::string text, bool shared_workstation) override {
    // Named, not a temporary in the co_await: g++ 12 destroys such temporaries twice.
    auto copy = [clipboard = desktop_.clipboard, text = std::move(text), shared_workstation] {
      (void)dictation_inject::copy_text(*clipboard, text, shared_workstation);
    };
    co_await rt::blocking(*desktop_.runtime, std::move(copy));
  }

  rt::Task<void> clear_clipboard_if_holds(std::string text) override {
    auto clear = [clipboard = desktop_.clipboard, text = std::move(text)] {
      (void)dictation_inject::clear_if_holds(*clipboard, text);
    };
    co_await rt::blocking(*desktop_.runtime, std::move(clear));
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
