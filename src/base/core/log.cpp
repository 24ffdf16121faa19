#include "core/log.h"

#include <cstdio>
#include <mutex>

namespace core {
namespace {

std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}

LogSink& sink() {
  static LogSink s;
  return s;
}

}  // namespace

void set_log_sink(LogSink new_sink) {
  std::lock_guard lock(sink_mutex());
  sink() = std::move(new_sink);
}

void log_line(LogStream stream, std::string_view area, std::string_view text, LogFlush flush) {
  std::string line;
  line.reserve(area.size() + text.size() + 4);
  line += '[';
  line += area;
  line += "] ";
  line += text;
  std::lock_guard lock(sink_mutex());
  if (sink()) {
    sink()(stream, line);
    return;
  }
  line += '\n';
  // Batched lines still come before any later line, on either stream (both may go to one file).
  static bool out_waiting = false;
  if (stream == LogStream::err && out_waiting) std::fflush(stdout);
  FILE* f = stream == LogStream::out ? stdout : stderr;
  std::fwrite(line.data(), 1, line.size(), f);
  if (flush == LogFlush::batched) {
    out_waiting = true;
    return;
  }
  std::fflush(f);
  out_waiting = false;
}

}  // namespace core
