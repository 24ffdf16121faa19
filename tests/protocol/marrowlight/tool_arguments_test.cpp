/*
 * Checks the two changes made to a tool's arguments: putting in the current thread id, and
 * replacing a local path with the file's content in base64. The fixture gives each test its own
 * temporary directory, which serves as the home folder and is deleted afterwards.
 */
#include "marrowlight/tool_arguments.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/codec.h"

namespace marrowlight {
namespace {

namespace fs = std::filesystem;

core::Json json(std::string_view text) {
  return *core::parse_json(text);
}

class ToolArgumentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep test processes running side by side out of each other's
    // files.
    home_ = fs::temp_directory_path() /
            ("marrowlight-args-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(home_ / "Documents");
  }
  void TearDown() override { fs::remove_all(home_); }

  fs::path write(const std::string& relative, const std::string& bytes) {
    fs::path path = home_ / relative;
    // The temporary stream is closed at the end of this statement, so the bytes are written before
    // the path is returned. The parent folder must already exist; SetUp creates only Documents.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  fs::path home_;
};

TEST_F(ToolArgumentsTest, ThreadArgumentReplacesTheModelsValue) {
  EXPECT_EQ(with_thread_argument(json(R"({"writeId":"w","threadId":"model"})"), "conv-1"),
            json(R"({"writeId":"w","threadId":"conv-1"})"));
  // Without a thread the model's value stands, and arguments that are not an object come back
  // untouched.
  EXPECT_EQ(with_thread_argument(json(R"({"threadId":"model"})"), std::nullopt),
            json(R"({"threadId":"model"})"));
  EXPECT_EQ(with_thread_argument(json(R"("text")"), "conv-1"), json(R"("text")"));
}

TEST_F(ToolArgumentsTest, UploadsAFileFromTheHomeFolder) {
  // The length is passed explicitly because the data holds a NUL byte, at which a plain literal
  // would end: four characters, the NUL and 0xff make 6.
  write("Documents/Scan.PDF", std::string("%PDF\0\xff", 6));
  auto sent =
      attach_local_file(json(R"({"localPath":"~/Documents/Scan.PDF","patientId":"p1"})"), home_);
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(*sent, (core::Json{{"patientId", "p1"},
                               {"fileName", "Scan.PDF"},
                               {"contentType", "application/pdf"},
                               {"base64", core::base64_encode(std::string("%PDF\0\xff", 6))}}));

  // A given file name and content type win over the derived ones, but a given `base64` is always
  // replaced by the file's bytes.
  auto kept = attach_local_file(
      json(
          R"({"localPath":"~/Documents/Scan.PDF","fileName":"x.bin","contentType":"a/b","base64":"old"})"),
      home_);
  ASSERT_TRUE(kept);
  EXPECT_EQ((*kept)["fileName"], "x.bin");
  EXPECT_EQ((*kept)["contentType"], "a/b");
  EXPECT_EQ((*kept)["base64"], core::base64_encode(std::string("%PDF\0\xff", 6)));
  EXPECT_FALSE(kept->contains("localPath"));
}

TEST_F(ToolArgumentsTest, ArgumentsWithoutAUsablePath) {
  EXPECT_EQ(attach_local_file(json(R"({"fileName":"a"})"), home_), json(R"({"fileName":"a"})"));
  // A path that is not a string is dropped and the call goes on without a file.
  EXPECT_EQ(attach_local_file(json(R"({"localPath":7,"fileName":"a"})"), home_),
            json(R"({"fileName":"a"})"));
  EXPECT_EQ(attach_local_file(json(R"([1])"), home_), json(R"([1])"));
  const std::string missing = (home_ / "nope.pdf").string();
  EXPECT_EQ(attach_local_file(core::Json{{"localPath", missing}}, home_).error(),
            "Cannot read " + missing + ": No such file or directory");
  EXPECT_EQ(attach_local_file(core::Json{{"localPath", home_.string()}}, home_).error(),
            "Cannot read " + home_.string() + ": Is a directory");
}

TEST_F(ToolArgumentsTest, TwentyFiveMebibytesIsTheLimit) {
  fs::path exact = write("exact.bin", std::string(kMaxUploadBytes, 'a'));
  auto sent = attach_local_file(core::Json{{"localPath", exact.string()}}, home_);
  ASSERT_TRUE(sent);
  // Base64 turns each started group of 3 bytes into 4 characters: 26,214,400 bytes make 8,738,134
  // groups, hence 34,952,536 characters.
  EXPECT_EQ((*sent)["base64"].get_ref<const std::string&>().size(), 34'952'536u);
  EXPECT_EQ((*sent)["contentType"], "application/octet-stream");

  // The limit itself is still accepted; one byte more is refused.
  fs::path over = write("over.bin", std::string(kMaxUploadBytes + 1, 'a'));
  EXPECT_EQ(attach_local_file(core::Json{{"localPath", over.string()}}, home_).error(),
            over.string() + " is larger than 25 MB.");
}

}  // namespace
}  // namespace marrowlight
