/*
 * Gives a clipboard that saves nothing, drops the items written to it and keeps its counters at 0.
 * Only write_transient_text reports an error, so that is where a caller learns the clipboard is
 * missing.
 */
#include "core/unavailable.h"
#include "platform/clipboard.h"

namespace platform {
namespace {

class UnavailableClipboard final : public Clipboard {
 public:
  SavedClipboard save() override { return {}; }
  core::Result<std::int64_t> write_transient_text(std::string_view) override {
    return core::fail(core::unavailable("the clipboard"));
  }
  void write_items(const SavedClipboard&) override {}
  std::int64_t change_count() override { return 0; }
  std::uint64_t begin_paste(std::int32_t) override { return 0; }
  // Returns at once instead of waiting out the timeout.
  std::uint64_t wait_for_text_request(std::uint64_t, std::chrono::milliseconds) override {
    return 0;
  }
};

}  // namespace

std::unique_ptr<Clipboard> make_unavailable_clipboard() {
  return std::make_unique<UnavailableClipboard>();
}

}  // namespace platform
