#include "bash/executor.h"

#include "bash/screening.h"
#include "core/log.h"
#include "core/process.h"
#include "core/text.h"
#include "rt/stop.h"

namespace bash {

namespace {

// Bytes kept of each stream: the larger limit plus room for the character the cut may fall in,
// so the shown part is never made of a character split by the capture.
constexpr std::size_t kCaptureLimit = kStdoutLimit + 4;

// Length of an incomplete UTF-8 sequence at the end of `bytes` (0 when it ends cleanly).
std::size_t incomplete_tail(std::string_view bytes) {
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const auto c = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    std::size_t expected = 1;
    if ((c & 0xE0) == 0xC0)
      expected = 2;
    else if ((c & 0xF0) == 0xE0)
      expected = 3;
    else if ((c & 0xF8) == 0xF0)
      expected = 4;
    return expected > back ? back : 0;
  }
  return 0;
}

// The captured bytes as text (ill-formed sequences replaced by U+FFFD), cut to `limit`. Bytes
// the capture counted but did not keep count towards the total the truncation note gives.
std::string stream_text(const core::CapturedOutput& captured, std::size_t limit) {
  std::string_view kept = captured.bytes;
  std::size_t uncounted = captured.dropped;
  if (captured.dropped > 0) {
    // The capture may have cut a character in two; its first bytes are counted, not shown.
    const std::size_t tail = incomplete_tail(kept);
    kept.remove_suffix(tail);
    uncounted += tail;
  }
  const std::string text = core::lossy_utf8(kept);
  return truncate_output(text, text.size() + uncounted, limit);
}

constexpr std::string_view kStartPrefix = "Failed to start bash: ";

}  // namespace

boost::asio::awaitable<ExecuteResult> BashExecutor::execute(std::string command,
                                                            rt::StopToken stop) {
  if (auto reason = block_reason(command)) co_return std::unexpected(BashError::blocked(*reason));

  // The command itself is clinical text: only its length goes to the log.
  core::log("bash", "Executing: a command of {} bytes", command.size());
  core::ProcessOptions options{
      .argv = {"bash", "-c", command},
      .working_folder = working_folder_,
      .capture_limit = kCaptureLimit,
      // `server & echo started` answers once bash is done; the server is left running.
      .end_at_exit = true,
  };
  auto running = core::async_run_process(std::move(options));
  auto finished = co_await rt::unless_stopped(std::move(running), std::move(stop));
  if (!finished) co_return std::unexpected(BashError::stopped());
  if (!*finished) {
    std::string text = finished->error().message();
    if (text.starts_with(kStartPrefix)) text.erase(0, kStartPrefix.size());
    co_return std::unexpected(BashError::execution_failed(std::move(text)));
  }
  const core::ProcessExit& exit = **finished;
  co_return BashOutput{
      .stdout_text = stream_text(exit.out, kStdoutLimit),
      .stderr_text = stream_text(exit.err, kStderrLimit),
      .exit_code = exit.exit_code ? *exit.exit_code : -1,
  };
}

void BashExecutor::restart() {
  working_folder_.reset();
  core::log("bash", "Session restarted");
}

}  // namespace bash
