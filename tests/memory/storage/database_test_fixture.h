// A conversations database in a temporary folder whose current account the test sets, plus
// helpers to build conversations and to look at the raw table.
#pragma once

#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/log.h"
#include "storage/database.h"

namespace storage_test {

namespace fs = std::filesystem;

inline fs::path make_temp_dir(const char* prefix) {
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return fs::path(pattern);
}

inline api::Message text_message(std::string role, std::string text) {
  return api::Message{.role = std::move(role),
                      .content = {api::ContentBlock(api::ContentBlock::Text{std::move(text)})}};
}

inline storage::Conversation conversation(std::string id, std::string title,
                                          std::int64_t updated_at = 1000) {
  auto c = storage::Conversation::create(std::move(id), std::move(title), "claude-x", "computer");
  c.created_at = 500;
  c.updated_at = updated_at;
  c.messages.push_back(text_message("user", "Refill the lisinopril order"));
  c.messages.push_back(text_message("assistant", "Done."));
  return c;
}

// Captures "[storage] ..." lines while alive.
class LogCapture {
 public:
  LogCapture() {
    core::set_log_sink([this](core::LogStream, const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    });
  }
  ~LogCapture() { core::set_log_sink({}); }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

class DatabaseFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("db-test");
    file_ = dir_ / "data" / "conversations.db";
    auto opened = storage::Database::open(file_, [this] { return account_; });
    ASSERT_TRUE(opened) << opened.error().display();
    db_ = *opened;
  }
  void TearDown() override {
    db_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Saves `c` as `account` (none: no account current).
  void save_as(std::optional<std::string> account, const storage::Conversation& c) {
    account_ = std::move(account);
    auto saved = db_->save(c);
    ASSERT_TRUE(saved) << saved.error().display();
  }

  // A second connection to the same file, for looking at and tampering with the raw rows.
  SQLite::Database raw() { return SQLite::Database(file_.string(), SQLite::OPEN_READWRITE); }

  fs::path dir_;
  fs::path file_;
  std::optional<std::string> account_;
  std::shared_ptr<storage::Database> db_;
};

}  // namespace storage_test
