// Diagnostic lines with a bracketed area prefix: "[agent] Processing block: ...".
// Never pass a token or clinical text (instructions, transcripts, commands): log lengths instead.
#pragma once

#include <fmt/core.h>

#include <functional>
#include <string>
#include <string_view>

namespace core {

enum class LogStream { out, err };

// Writes "[area] text" as one line to standard output or standard error.
void log_line(LogStream stream, std::string_view area, std::string_view text);

template <class... Args>
void log(std::string_view area, fmt::format_string<Args...> format, Args&&... args) {
  log_line(LogStream::out, area, fmt::format(format, std::forward<Args>(args)...));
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
