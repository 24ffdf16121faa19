/*
 * Checks how attached paths become images plus a text list for the model. Paths are trimmed,
 * blanks are dropped and the rest are listed in the order given; those with an image extension
 * also go to a reader until six images have loaded. The reader is passed in, so the tests replace
 * it with a fake that records its calls. A file that is missing or can't be read stays in the
 * list, and a failed read is logged as well.
 */
#include "run_context/attachments.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "core/log.h"

namespace {

namespace fs = std::filesystem;
using run_context::AttachedImage;

class LoadAttachments : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X's in place with a unique suffix, so it needs a writable buffer,
    // and the string afterwards holds the real path.
    std::string pattern = (fs::temp_directory_path() / "attachments-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    // The sink captures `this`, so TearDown has to remove it before the fixture is destroyed.
    core::set_log_sink(
        [this](core::LogStream, const std::string& line) { logged_.push_back(line); });
  }
  void TearDown() override {
    core::set_log_sink({});
    // This overload reports errors through the argument instead of throwing, so a failed clean-up
    // doesn't fail a test.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::string file(std::string_view name) {
    fs::path path = dir_ / name;
    // The temporary stream closes at the end of the statement, so the file is complete before its
    // path is returned. The content is no real image, as only the name and the fake reader matter
    // here.
    std::ofstream(path) << "bytes";
    return path.string();
  }

  // Stands in for the image viewer: names the path it read, and fails for names with "broken".
  run_context::ImageReader reader() {
    return [this](const std::string& path) -> std::expected<std::string, std::string> {
      // Recorded before the failure check, so `read_` lists attempts and not just successes.
      read_.push_back(path);
      if (path.find("broken") != std::string::npos) return std::unexpected("not an image");
      return "jpeg:" + fs::path(path).filename().string();
    };
  }

  fs::path dir_;
  std::vector<std::string> read_;
  std::vector<std::string> logged_;
};

TEST_F(LoadAttachments, ListsEveryPathAndShowsAtMostSixImages) {
  std::vector<std::string> paths;
  for (int i = 1; i <= 8; ++i)
    paths.push_back(file("scan" + std::to_string(i) + ".png"));

  run_context::Attachments got = run_context::load_attachments(paths, reader());

  ASSERT_EQ(got.images.size(), 6u);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(got.images[i],
              (AttachedImage{paths[i], "jpeg:scan" + std::to_string(i + 1) + ".png"}));
  EXPECT_EQ(read_.size(), 6u);  // images past the sixth are not even opened
  std::string expected = "Attached files:";
  for (int i = 0; i < 6; ++i)
    expected += "\n- " + paths[i] + " (image, shown above; use view_image with crop to zoom in)";
  // Images seven and eight are listed by path alone, without the note that says they are shown.
  expected += "\n- " + paths[6] + "\n- " + paths[7];
  EXPECT_EQ(got.text, expected);
}

TEST_F(LoadAttachments, MissingFoldersBlanksOtherFilesAndUnreadableImages) {
  const std::string report = file("report.pdf");
  const std::string upper = file("PHOTO.PNG");
  const std::string broken = file("broken.jpg");
  // A folder with an image name: it exists, but is reported as missing because it isn't a file.
  const std::string folder = (dir_ / "album.png").string();
  fs::create_directory(folder);
  const std::string gone = (dir_ / "gone.png").string();

  // The first path has whitespace around it and is listed trimmed. The blank entry leaves no line
  // at all.
  run_context::Attachments got = run_context::load_attachments(
      std::vector<std::string>{"  " + report + "\n", "   ", folder, gone, broken, upper}, reader());

  EXPECT_EQ(got.images, (std::vector<AttachedImage>{{upper, "jpeg:PHOTO.PNG"}}));
  EXPECT_EQ(read_, (std::vector<std::string>{broken, upper}));  // the pdf is never read
  // The broken image exists, so it is listed without the "missing" note, but also without the
  // claim that it is shown.
  EXPECT_EQ(got.text, "Attached files:\n- " + report + "\n- " + folder +
                          " (missing; it may have been moved)\n- " + gone +
                          " (missing; it may have been moved)\n- " + broken + "\n- " + upper +
                          " (image, shown above; use view_image with crop to zoom in)");
  EXPECT_EQ(logged_, std::vector<std::string>{"[agent] Could not read attached image " + broken +
                                              ": not an image"});
}

TEST_F(LoadAttachments, UnreadableImagesDoNotUseUpTheSixPlaces) {
  // The broken image comes first, so the reader has to be called seven times to fill six places.
  std::vector<std::string> paths = {file("broken.png")};
  for (int i = 1; i <= 6; ++i)
    paths.push_back(file("p" + std::to_string(i) + ".jpeg"));
  EXPECT_EQ(run_context::load_attachments(paths, reader()).images.size(), 6u);
}

TEST_F(LoadAttachments, NoPathsGiveNoText) {
  // Equal to a default Attachments, so the "Attached files:" heading isn't written above an empty
  // list.
  EXPECT_EQ(run_context::load_attachments(std::vector<std::string>{}, reader()),
            run_context::Attachments{});
  EXPECT_EQ(run_context::load_attachments(std::vector<std::string>{" ", ""}, reader()),
            run_context::Attachments{});
}

TEST(ImageExtension, RecognisedCaseInsensitively) {
  struct Case {
    const char* path;
    bool image;
  };
  // Only the last extension counts, so "b.png.txt" is no image. In "/a/.png" the leading dot
  // starts a hidden file's name, not an extension. The last case has bytes that aren't valid UTF-8
  // and must simply give false.
  const Case cases[] = {
      {"/a/scan.PNG", true},   {"/a/b.jpeg", true}, {"/a/b.HEIC", true},      {"/a/b.tiff", true},
      {"/a/b.bmp", true},      {"/a/b.pdf", false}, {"/a/noext", false},      {"/a/.png", false},
      {"/a/b.png.txt", false}, {"/a/b.", false},    {"/a/b.\xff\xfe", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(run_context::has_image_extension(c.path), c.image) << c.path;
}

}  // namespace
