/*
 * Plays the user's side of the program's file exchange: prepares an account's settings, drops a
 * task file into the inbox and polls the account's outbox for the JSON answer. The parts share
 * only the folder layout under the TempHome.
 */
#include "support/program_inbox.h"

#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "support/program_launcher.h"

namespace test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path sign_in_for_replies(const TempHome& home, const std::string& account, bool take_tasks) {
  const fs::path data = sign_in_account(home, account);
  write_private(data / "users" / account / "run-mode", "browser");
  if (take_tasks)
    write_private(data / "users" / account / "accept-external-tasks.json", R"({"enabled":true})");
  return data;
}

fs::path hand_in_task(const TempHome& home, const std::string& name, const std::string& content) {
  const fs::path task = home.home() / ".marrowlight-computer" / "inbox" / name;
  fs::create_directories(task.parent_path());
  write_private(task, content);
  // Backdated by a minute so that the file already looks settled when the program first sees it.
  fs::last_write_time(task, fs::file_time_type::clock::now() - 1min);
  return task;
}

std::optional<core::Json> task_result(const TempHome& home, const std::string& account,
                                      const std::string& stem, std::chrono::milliseconds bound) {
  const fs::path outbox = home.home() / ".marrowlight-computer" / "outbox" / account;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    // An outbox that does not exist yet sets ec and yields no entries, so the loop just polls
    // again.
    for (const auto& entry : fs::directory_iterator(outbox, ec)) {
      const std::string name = entry.path().filename().string();
      // The dash keeps stems apart: "refill" takes "refill-1.json" but neither "refills-1.json"
      // nor "refill.json".
      if (!name.starts_with(stem + "-") || !name.ends_with(".json")) continue;
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      // A file still being written does not parse yet.
      if (auto parsed = core::parse_json(text.str())) return *parsed;
    }
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

std::string sse(std::string_view json) {
  // The blank line ends the event; `json` must be a single line, since only its first line gets
  // the "data: " prefix.
  return "data: " + std::string(json) + "\n\n";
}

}  // namespace test
