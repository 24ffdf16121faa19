// What the tray tests need from outside the program: the watcher stand-in (its registrations as
// they arrive) and the `gdbus` tool, reading the item's properties and its dbusmenu layout and
// choosing an entry the way a panel does.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>
#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/run_command.h"

namespace test {

// The watcher stand-in, started on the test's session bus; stopped when destroyed.
class Watcher {
 public:
  Watcher() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = test::start_child(
        {.argv = {test::kSniWatcher}, .errors_to_output = false, .output_fd = fds[1]});
    ::close(fds[1]);
    reader_ = std::thread([this, fd = fds[0]] {
      std::string line;
      char c;
      while (::read(fd, &c, 1) == 1) {
        if (c != '\n') {
          line += c;
          continue;
        }
        std::lock_guard lock(mutex_);
        lines_.push_back(std::exchange(line, {}));
        changed_.notify_all();
      }
      ::close(fd);
    });
  }
  ~Watcher() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
  }

  // The first line starting with `prefix` and ending with `suffix` (the prefix taken off),
  // waiting at most `bound` and calling `meanwhile` between looks (the test's own main loop, when
  // it serves an item).
  std::optional<std::string> wait_line(const std::string& prefix, std::chrono::seconds bound,
                                       const std::function<void()>& meanwhile = {},
                                       const std::string& suffix = "") {
    const auto end = std::chrono::steady_clock::now() + bound;
    std::unique_lock lock(mutex_);
    while (std::chrono::steady_clock::now() < end) {
      for (const auto& line : lines_)
        if (line.starts_with(prefix) && line.ends_with(suffix)) return line.substr(prefix.size());
      if (meanwhile) {
        lock.unlock();
        meanwhile();
        lock.lock();
      } else {
        changed_.wait_for(lock, std::chrono::milliseconds(100));
      }
    }
    return std::nullopt;
  }

  std::size_t count(const std::string& prefix) {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& line : lines_)
      n += line.starts_with(prefix) ? 1 : 0;
    return n;
  }

 private:
  pid_t pid_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// An item as a panel sees it: its bus name and object path (from its registration).
struct ItemAddress {
  std::string name;
  std::string path;
};

inline std::optional<ItemAddress> parse_registration(const std::string& rest) {
  const auto space = rest.find(' ');
  if (space == std::string::npos) return std::nullopt;
  return ItemAddress{rest.substr(0, space), rest.substr(space + 1)};
}

inline std::string gdbus_call(const ItemAddress& item, const std::string& path,
                              const std::string& method, const std::string& arguments) {
  // Its error, if any, is the answer the test shows.
  return "gdbus call --session --timeout 20 --dest " + item.name + " --object-path " + path +
         " --method " + method + " -- " + arguments + " 2>&1";
}

inline std::string get_property(const ItemAddress& item, const std::string& property) {
  return gdbus_call(item, item.path, "org.freedesktop.DBus.Properties.Get",
                    "org.kde.StatusNotifierItem " + property);
}

// The string inside a property reply "(<'text'>,)" or "(objectpath '/x',)".
inline std::string reply_text(const std::string& reply) {
  std::smatch match;
  static const std::regex quoted(R"('([^']*)')");
  return std::regex_search(reply, match, quoted) ? match[1].str() : "<" + reply + ">";
}

struct MenuLine {
  int id = 0;
  std::string text;  // "-" for a separator; " (disabled)" appended when disabled
};

// The top level of a dbusmenu layout as printed by gdbus.
inline std::vector<MenuLine> parse_layout(const std::string& reply) {
  std::vector<MenuLine> lines;
  static const std::regex child(R"(<\((\d+), \{([^}]*)\})");
  static const std::regex label(R"('label': <'([^']*)'>)");
  for (std::sregex_iterator it(reply.begin(), reply.end(), child), end; it != end; ++it) {
    const std::string props = (*it)[2].str();
    if (props.find("'visible': <false>") != std::string::npos) continue;
    MenuLine line;
    line.id = std::stoi((*it)[1].str());
    std::smatch text;
    if (props.find("'type': <'separator'>") != std::string::npos) {
      line.text = "-";
    } else if (std::regex_search(props, text, label)) {
      line.text = text[1].str();
    }
    if (props.find("'enabled': <false>") != std::string::npos) line.text += " (disabled)";
    lines.push_back(line);
  }
  return lines;
}

inline std::vector<std::string> texts(const std::vector<MenuLine>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines)
    out.push_back(line.text);
  return out;
}

}  // namespace test
