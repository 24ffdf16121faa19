/*
 * Checks how the session token is read from, written to and removed from its file. Reading trims
 * surrounding whitespace and gives a token just when the remaining text has the form of a bearer
 * token. Writing has to leave either the complete new file or the untouched old one, with access
 * for the owner alone. The file tests work in a fresh temporary folder, while the table of token
 * texts needs no file.
 */
#include "backend/session_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;

// Gives each test its own folder, so that tests can count directory entries and run side by side
// without meeting.
class SessionFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so it needs a writable string; afterwards
    // pattern holds the real folder name.
    std::string pattern = (fs::temp_directory_path() / "session-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }
  // As the program writes it: readable by its owner only (any other session file is refused).
  void write(const fs::path& file, const std::string& text) {
    // The stream is a temporary that closes at the end of this statement, so the text is on file
    // before the mode is changed.
    std::ofstream(file, std::ios::binary) << text;
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  }
  static std::string read(const fs::path& file) {
    // Reads the raw bytes with no trimming, so a stray newline written after the token would show
    // up in a comparison.
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static unsigned mode(const fs::path& file) {
    struct stat st {};
    ::stat(file.c_str(), &st);
    // The mask drops the file-type bits and leaves the permission bits, which can then be compared
    // with 0600.
    return st.st_mode & 0777;
  }
  fs::path root_;
};

// A missing file, a blank one and one that is not UTF-8 look the same to this reader: no token.
// The reason for a refusal comes from read_session_text.
TEST_F(SessionFile, ReadsTheTrimmedToken) {
  const auto file = root_ / "session";
  EXPECT_EQ(backend::read_session_token(file), std::nullopt);
  write(file, "tok_123\n   ");
  EXPECT_EQ(backend::read_session_token(file), "tok_123");
  write(file, " \n\t");
  EXPECT_EQ(backend::read_session_token(file), std::nullopt);
  write(file, "tok\xff");
  EXPECT_EQ(backend::read_session_token(file), std::nullopt);
}

// A token goes into a header line: only the characters of a bearer token may come from the file.
TEST(SessionText, AcceptsOnlyTokenCharacters) {
  struct Case {
    std::string text;
    std::optional<std::string> token;  // none: blank
    std::string refused;               // the reason, when refused
  };
  // Padding with "=" is accepted at the end but not at the start or in the middle. The "\xc3\xa9"
  // row is valid UTF-8 and fails on its characters, while "\xff" already fails as text. The row
  // with a zero byte passes its length, 6, because the string would otherwise end at "tok".
  const Case cases[] = {
      {"tok_abc\n  ", "tok_abc", ""},
      {"tok-run-check", "tok-run-check", ""},
      {"a_much_longer_new_token", "a_much_longer_new_token", ""},
      {"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln-_~+/==",
       "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln-_~+/==", ""},
      {" \n\t", std::nullopt, ""},
      {"token\r\nX-Injected: 1\r\n", std::nullopt, "holds characters a token never has"},
      {"tok en", std::nullopt, "holds characters a token never has"},
      {"tok\x01", std::nullopt, "holds characters a token never has"},
      {std::string("tok\0en", 6), std::nullopt, "holds characters a token never has"},
      {"=abc", std::nullopt, "holds characters a token never has"},
      {"abc=d", std::nullopt, "holds characters a token never has"},
      {"tok:abc", std::nullopt, "holds characters a token never has"},
      {"tok\xc3\xa9", std::nullopt, "holds characters a token never has"},
      {"tok\xff", std::nullopt, "not UTF-8 text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = backend::read_session_text(c.text);
    if (c.refused.empty()) {
      ASSERT_TRUE(read);
      // For blank text the call succeeds and holds an empty optional, so blank is told apart from
      // refused.
      EXPECT_EQ(*read, c.token);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), c.refused);
    }
  }
}

TEST_F(SessionFile, WritesExactlyTheTokenWithOwnerOnlyMode) {
  // Neither "nested" nor "folder" exists yet, so the write has to create the parent folders
  // itself.
  const auto file = root_ / "nested" / "folder" / "session";
  ASSERT_TRUE(backend::write_session_token(file, "tok_1"));
  EXPECT_EQ(read(file), "tok_1");
  EXPECT_EQ(mode(file), 0600u);

  // An existing wider file is replaced by an owner-only one.
  fs::permissions(file, fs::perms(0644));
  ASSERT_TRUE(backend::write_session_token(file, "tok_2"));
  EXPECT_EQ(read(file), "tok_2");
  EXPECT_EQ(mode(file), 0600u);
  // One entry in the folder means that no helper file is left beside the session file.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(SessionFile, FailedWriteKeepsTheOldFileWhole) {
  const auto file = root_ / "session";
  ASSERT_TRUE(backend::write_session_token(file, "old"));
  // A file-size limit makes the write of a longer token fail part-way (even for root).
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Going over the limit raises SIGXFSZ, which by default ends the process. Once it is ignored,
  // the write returns an error instead.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit tiny = saved;
  // The limit is 4 bytes and the new token has 23, so the write cannot finish. Just the soft limit
  // is lowered, which lets the process raise it again without privileges.
  tiny.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
  auto result = backend::write_session_token(file, "a_much_longer_new_token");
  ::setrlimit(RLIMIT_FSIZE, &saved);
  // Limit and handler are put back before the first assertion on the result, because a failed
  // ASSERT returns at once and would leave both in force for later tests.
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "File too large");
  EXPECT_EQ(read(file), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);
}

TEST_F(SessionFile, RemoveIgnoresAMissingFile) {
  const auto file = root_ / "session";
  // The first call runs with no file present and has to return quietly; the second shows that an
  // existing file really goes.
  backend::remove_session_file(file);
  write(file, "x");
  backend::remove_session_file(file);
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace
