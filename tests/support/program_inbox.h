// What the program tests share to hand the real program tasks through its inbox and read their
// results: a signed-in account that takes tasks, a task file, its result in the outbox.
//
//   test::TempHome home;
//   test::sign_in_for_replies(home, "acct-7");
//   test::hand_in_task(home, "refill.txt", "Refill the lisinopril order.");
//   ... start the program ...
//   auto result = test::task_result(home, "acct-7", "refill");
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "support/temp_home.h"

namespace test {

// A signed-in account (test::sign_in_account) in browser mode, which a reply-only run needs
// without desktop control, taking tasks from the inbox when `take_tasks`; answers the program's
// data folder.
std::filesystem::path sign_in_for_replies(const TempHome& home, const std::string& account,
                                          bool take_tasks = true);

// A task file in the inbox, old enough to count as completely written.
std::filesystem::path hand_in_task(const TempHome& home, const std::string& name,
                                   const std::string& content);

// The result of the task handed in as `stem` (its name without ".txt"), once its file is in the
// account's outbox, within `bound` of clock time (a bound for a busy machine, not a wait).
std::optional<core::Json> task_result(const TempHome& home, const std::string& account,
                                      const std::string& stem,
                                      std::chrono::milliseconds bound = std::chrono::seconds(120));

// One event of a model reply's stream, as the backend sends it.
std::string sse(std::string_view json);

}  // namespace test
