// Diagnostic lines with a bracketed area prefix: "[agent] Processing block: ...".
// Never pass a token or clinical text (instructions, transcripts, commands): log lengths instead.
#pragma once

#include <fmt/core.h>

#include <functional>
#include <string>
#include <string_view>

namespace core {

enum class LogStream { out, err };

// Whether a line is pushed out at once or may wait in standard output's buffer.
enum class LogFlush { now, batched };

// Writes "[area] text" as one line to standard output or standard error.
void log_line(LogStream stream, std::string_view area, std::string_view text,
              LogFlush flush = LogFlush::now);

template <class... Args>
void log(std::string_view area, fmt::format_string<Args...> format, Args&&... args) {
  log_line(LogStream::out, area, fmt::format(format, std::forward<Args>(args)...));
}

// A line on standard output for something done often (a save after every step of a run),
// where writing each line out at once would cost more than the work it reports. On a terminal
// it shows at once (standard output is written line by line there); into a file or a pipe it
// goes out with the next line logged, an error line, a full buffer or the program's end.
template <class... Args>
void log_batched(std::string_view area, fmt::format_string<Args...> format, Args&&... args) {
  log_line(LogStream::out, area, fmt::format(format, std::forward<Args>(args)...),
           LogFlush::batched);
}

template <class... Args>
void log_error(std::string_view area, fmt::format_string<Args...> format, Args&&... args) {
  log_line(LogStream::err, area, fmt::format(format, std::forward<Args>(args)...));
}

// Tests capture lines by installing a sink; an empty function restores the standard streams.
// The sink receives the whole line without its line break.
using LogSink = std::function<void(LogStream, const std::string& line)>;
void set_log_sink(LogSink sink);

}  // namespace core
