/*
 * Writes generated pictures into a private folder, runs the viewer on their paths and checks the
 * caption, the decoded JPEG or the error text. The fixture points TMPDIR at its own empty folder
 * before each test and restores it afterwards, so a name found there after a call is a copy left
 * behind. Sizes are read from the returned JPEG as well as from the caption, and the coloured
 * quadrants let a crop be located by its colour.
 */
#include "image_view/view.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop/image_view/images.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using image_view_test::decode_base64;
using image_view_test::quadrants;

// A home folder, a folder of images and a private temporary folder (TMPDIR) per test, so the
// test can see every copy the viewer leaves behind.
class ViewImage : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(files());
    fs::create_directories(temp());
    const char* before = std::getenv("TMPDIR");
    // The text is copied because setenv may invalidate the pointer that getenv returned.
    if (before != nullptr) saved_tmpdir_ = before;
    ::setenv("TMPDIR", temp().c_str(), 1);
  }
  // Runs even when an ASSERT ended the test early. An unset TMPDIR is unset again rather than left
  // as an empty string, which is why the saved value is optional.
  void TearDown() override {
    if (saved_tmpdir_) {
      ::setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

  // The images and the temporary copies have sibling folders, so a test's own input files never
  // appear in left_in_temp().
  fs::path files() const { return home_.root() / "files"; }
  fs::path temp() const { return home_.root() / "tmp"; }
  // Returns names rather than a count, so that a failed comparison with an empty list prints which
  // copies stayed.
  std::vector<std::string> left_in_temp() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp()))
      names.push_back(entry.path().filename().string());
    return names;
  }

  fs::path jpeg_file(const std::string& name, int width, int height) {
    fs::path path = files() / name;
    image_view_test::write_bytes(path, quadrants(width, height).to_jpeg(90).value());
    return path;
  }
  // Writes PNG data whatever the name's extension says; the tests of misnamed files depend on
  // that.
  fs::path png_file(const std::string& name, int width, int height) {
    fs::path path = files() / name;
    image_view_test::write_bytes(path, quadrants(width, height).to_png().value());
    return path;
  }

  // The nested braces build a JSON object with one member, to which the crop tests then add
  // "crop".
  static core::Json input(const fs::path& path) { return core::Json{{"path", path.string()}}; }

 private:
  test::TempHome home_;
  std::optional<std::string> saved_tmpdir_;
};

// One error text covers a missing path, a path of the wrong type, a blank one, a relative one and
// input that is not an object. A bare "~" is refused too, although "~/scan.png" is expanded.
TEST_F(ViewImage, RefusesInputWithoutAnAbsolutePath) {
  const std::vector<core::Json> inputs = {
      core::Json::object(),
      core::Json{{"path", 42}},
      core::Json{{"path", nullptr}},
      core::Json{{"path", " \t\u00a0\u3000 "}},
      core::Json{{"path", "photo.png"}},
      core::Json{{"path", "files/photo.png"}},
      core::Json{{"path", "./photo.png"}},
      core::Json{{"path", "~"}},
      core::Json::array({"/tmp/photo.png"}),
  };
  // A relative name that exists in the working folder is still refused.
  png_file("photo.png", 10, 10);
  const fs::path before = fs::current_path();
  // From here "photo.png" and "./photo.png" name a real file, so the refusal cannot come from a
  // failed lookup.
  fs::current_path(files());
  for (const core::Json& in : inputs) {
    auto result = image_view::view(in);
    ASSERT_FALSE(result) << in.dump();
    EXPECT_EQ(result.error(), "view_image needs an absolute path") << in.dump();
  }
  // The working folder belongs to the whole process; later tests would otherwise start in this
  // one's folder.
  fs::current_path(before);
}

TEST_F(ViewImage, ExpandsTheHomeFolderAndTrimsBlanks) {
  // A path built from a null pointer is undefined behaviour, so HOME has to be set by now.
  fs::path home = fs::path(std::getenv("HOME"));
  image_view_test::write_bytes(home / "scan.png", quadrants(40, 30).to_png().value());
  for (const std::string& path :
       {std::string("~/scan.png"), " \n" + (home / "scan.png").string() + " "}) {
    auto result = image_view::view(core::Json{{"path", path}});
    ASSERT_TRUE(result) << path << ": " << result.error();
    EXPECT_EQ(result->text, "Showing the whole 40×30 image.");
  }
}

// A folder gets the same error as a missing file, with the path quoted in full.
TEST_F(ViewImage, AnythingButAFileIsNoFile) {
  for (const fs::path& path : {files(), files() / "missing.png"}) {
    auto result = image_view::view(input(path));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "no file at " + path.string());
  }
}

TEST_F(ViewImage, ScalesLargeImagesToFitAndSaysSo) {
  struct Case {
    int width, height;
    int shown_width, shown_height;
    std::string text;
  };
  // The longer side is brought down to 1568 and the other follows, rounded to nearest: 1000 × 1568
  // / 3000 = 522.67 gives 523. The note about scaling starts at a longer side of exactly 1568,
  // where the size does not change; 1567 is shown without it.
  const std::vector<Case> cases = {
      {4032, 3024, 1568, 1176,
       "Showing the whole 4032×3024 image (scaled to fit; crop to read finer detail)."},
      {1568, 900, 1568, 900,
       "Showing the whole 1568×900 image (scaled to fit; crop to read finer detail)."},
      {1000, 3000, 523, 1568,
       "Showing the whole 1000×3000 image (scaled to fit; crop to read finer detail)."},
      {800, 600, 800, 600, "Showing the whole 800×600 image."},
      {1567, 1567, 1567, 1567, "Showing the whole 1567×1567 image."},
  };
  for (const Case& c : cases) {
    // Each case overwrites the same file, since opening it for writing empties it first.
    fs::path path = jpeg_file("photo.jpg", c.width, c.height);
    auto result = image_view::view(input(path));
    ASSERT_TRUE(result) << c.width << ": " << result.error();
    EXPECT_EQ(result->text, c.text);
    auto shown = decode_base64(result->jpeg_base64);
    EXPECT_EQ(shown.format, core::ImageFormat::jpeg);
    EXPECT_EQ(shown.width, c.shown_width) << c.width << "×" << c.height;
    EXPECT_EQ(shown.height, c.shown_height) << c.width << "×" << c.height;
  }
}

TEST_F(ViewImage, CropsFractionsOfTheImage) {
  struct Case {
    core::Json crop;
    std::string text;
    int width, height;
  };
  // Fractions are clamped before they become pixels. In the second case x = 1.2 becomes 0.98, so
  // the region starts at 784 of 800; the width 5 is cut to the remaining 0.02, which is 16 pixels;
  // the height 0 is raised to 0.02, which is 12 of 600; and y = -3 becomes 0.
  const std::vector<Case> cases = {
      {{{"x", 0.5}, {"y", 0.5}, {"width", 0.5}, {"height", 0.5}},
       "Showing the region 400×300 at (400, 300) of a 800×600 image.",
       400,
       300},
      {{{"x", 1.2}, {"y", -3}, {"width", 5}, {"height", 0}},
       "Showing the region 16×12 at (784, 0) of a 800×600 image.",
       16,
       12},
      // Integers count as numbers.
      {{{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}},
       "Showing the region 800×600 at (0, 0) of a 800×600 image.",
       800,
       600},
      // The width is limited to what is right of x; halves round up (0.25 × 600 = 150).
      {{{"x", 0.75}, {"y", 0.25}, {"width", 0.9}, {"height", 0.0025}},
       "Showing the region 200×12 at (600, 150) of a 800×600 image.",
       200,
       12},
      {{{"x", 0.00125}, {"y", 0}, {"width", 0.5}, {"height", 0.5}},
       "Showing the region 400×300 at (1, 0) of a 800×600 image.",
       400,
       300},
      // A crop missing a member, or with one that is not a number, is ignored.
      {{{"x", 0.5}, {"y", 0.5}, {"width", 0.5}}, "Showing the whole 800×600 image.", 800, 600},
      {{{"x", "0.5"}, {"y", 0.5}, {"width", 0.5}, {"height", 0.5}},
       "Showing the whole 800×600 image.",
       800,
       600},
      {"everything", "Showing the whole 800×600 image.", 800, 600},
  };
  fs::path path = png_file("chart.png", 800, 600);
  for (const Case& c : cases) {
    core::Json in = input(path);
    // A crop of the wrong shape is passed on as it is: the viewer ignores it and shows the whole
    // image instead of returning an error.
    in["crop"] = c.crop;
    auto result = image_view::view(in);
    ASSERT_TRUE(result) << c.crop.dump() << ": " << result.error();
    EXPECT_EQ(result->text, c.text) << c.crop.dump();
    auto shown = decode_base64(result->jpeg_base64);
    EXPECT_EQ(shown.width, c.width) << c.crop.dump();
    EXPECT_EQ(shown.height, c.height) << c.crop.dump();
  }
}

TEST_F(ViewImage, CropShowsThePixelsOfTheRegionAtFullResolution) {
  // The white quadrant of a photo far larger than the model's limit keeps its full size.
  fs::path path = png_file("big.png", 4000, 3000);
  core::Json in = input(path);
  // The region starts exactly where the white quadrant does, at (2000, 1500), so a crop that began
  // several pixels too early would put another colour under the sample at (2, 2). At 1000×750 it
  // is below the 1568 limit and needs no scaling.
  in["crop"] = {{"x", 0.5}, {"y", 0.5}, {"width", 0.25}, {"height", 0.25}};
  auto result = image_view::view(in);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->text, "Showing the region 1000×750 at (2000, 1500) of a 4000×3000 image.");
  auto shown = decode_base64(result->jpeg_base64);
  EXPECT_EQ(shown.width, 1000);
  for (auto [x, y] : {std::pair{2, 2}, std::pair{997, 747}, std::pair{500, 375}}) {
    auto rgb = image_view_test::pixel_at(shown.bytes, x, y);
    // JPEG is lossy, so white is accepted from 245 up instead of as exactly 255.
    for (int channel : rgb)
      EXPECT_GE(channel, 245) << x << "," << y;
  }

  // The bottom left quadrant is blue. If x and y were swapped, the crop would land on the green
  // one and the last two checks would fail.
  in["crop"] = {{"x", 0}, {"y", 0.5}, {"width", 0.5}, {"height", 0.5}};
  auto blue = image_view::view(in);
  ASSERT_TRUE(blue);
  auto rgb = image_view_test::pixel_at(decode_base64(blue->jpeg_base64).bytes, 10, 10);
  EXPECT_LE(rgb[0], 10);
  EXPECT_LE(rgb[1], 10);
  EXPECT_GE(rgb[2], 245);
}

TEST_F(ViewImage, ACropOfATinyImageStillShowsAPixel) {
  fs::path path = png_file("line.png", 1, 40);
  core::Json in = input(path);
  // Here y = 0.99 is clamped to 0.98, and 0.98 × 40 = 39.2 gives row 39, the last one. The height
  // 0.02 × 40 = 0.8 rounds to 1. The single column leaves 0 as the only valid x, although 0.9
  // would round to 1.
  in["crop"] = {{"x", 0.9}, {"y", 0.99}, {"width", 0.5}, {"height", 0.5}};
  auto result = image_view::view(in);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->text, "Showing the region 1×1 at (0, 39) of a 1×40 image.");
  auto shown = decode_base64(result->jpeg_base64);
  EXPECT_EQ(shown.width, 1);
  EXPECT_EQ(shown.height, 1);
}

TEST_F(ViewImage, AlphaIsDroppedAndTheResultIsJpeg) {
  fs::path path = files() / "icon.png";
  // Each of the four channels is 200, so the alpha is partly transparent rather than fully opaque.
  std::vector<std::uint8_t> rgba(64 * 64 * 4, 200);
  image_view_test::write_bytes(path,
                               core::Image::from_pixels(rgba, 64, 64, 4).value().to_png().value());
  auto result = image_view::view(input(path));
  ASSERT_TRUE(result) << result.error();
  auto shown = decode_base64(result->jpeg_base64);
  EXPECT_EQ(shown.format, core::ImageFormat::jpeg);
  // Quality 85 gives a scale of 30 and so a first entry of (16 × 30 + 50) / 100 = 5.
  EXPECT_EQ(image_view_test::first_quantiser(shown.bytes), image_view_test::quantiser_for(85));
}

TEST_F(ViewImage, ReadsEachCommonFormatByItsExtension) {
  for (std::string suffix : {".webp", ".tif", ".tiff", ".gif", ".png", ".jpeg", ".JPG"}) {
    // Only the file's name keeps the upper case, which tests the viewer's matching of extensions;
    // the saver is given the lower-case suffix.
    std::string saver = suffix == ".JPG" ? ".jpg" : suffix;
    fs::path path = files() / ("image" + suffix);
    image_view_test::write_bytes(path, image_view_test::encoded_as(quadrants(64, 48), saver));
    auto result = image_view::view(input(path));
    ASSERT_TRUE(result) << suffix << ": " << result.error();
    EXPECT_EQ(result->text, "Showing the whole 64×48 image.") << suffix;
    EXPECT_EQ(left_in_temp(), std::vector<std::string>{}) << suffix;
  }
}

// For .png and .jpg names the extension decides which format the data must be, so a valid PNG
// called .jpg fails, and an empty file gets the same message as one with the wrong content.
TEST_F(ViewImage, UnreadableFilesSayWhy) {
  image_view_test::write_text(files() / "notes.png", "not an image at all");
  image_view_test::write_text(files() / "layers.psd", "not an image at all");
  image_view_test::write_text(files() / "empty.jpg", "");
  // A PNG whose name says JPEG is read as the JPEG it claims to be.
  png_file("misnamed.jpg", 20, 20);

  auto notes = image_view::view(input(files() / "notes.png"));
  ASSERT_FALSE(notes);
  EXPECT_EQ(notes.error(), "could not read the image: the data is not a PNG image");
  auto misnamed = image_view::view(input(files() / "misnamed.jpg"));
  ASSERT_FALSE(misnamed);
  EXPECT_EQ(misnamed.error(), "could not read the image: the data is not a JPEG image");
  auto empty = image_view::view(input(files() / "empty.jpg"));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "could not read the image: the data is not a JPEG image");
  // Other extensions get the decoder's own account.
  auto layers = image_view::view(input(files() / "layers.psd"));
  ASSERT_FALSE(layers);
  // Only the start is compared, because the rest is the decoder's own wording.
  EXPECT_TRUE(layers.error().starts_with("could not read the image: could not decode the image"))
      << layers.error();
  EXPECT_TRUE(left_in_temp().empty());
}

// Unlike .png and .jpg, these extensions do not bind the content: PNG data under any of the five
// names is still shown.
TEST_F(ViewImage, ConvertsListedFormatsItCannotReadAndLeavesNoCopy) {
  // A PNG saved under a WebP, TIFF or HEIC name: read through a PNG copy, which then goes.
  for (std::string name : {"shot.webp", "scan.TIFF", "photo.heic", "clip.gif", "old.bmp"}) {
    png_file(name, 30, 20);
    auto result = image_view::view(input(files() / name));
    ASSERT_TRUE(result) << name << ": " << result.error();
    EXPECT_EQ(result->text, "Showing the whole 30×20 image.") << name;
    EXPECT_EQ(left_in_temp(), std::vector<std::string>{}) << name;
  }
}

TEST_F(ViewImage, AFailedConversionLeavesNoCopy) {
  // Junk is refused before anything is written; a truncated image is refused halfway through
  // writing its copy.
  image_view_test::write_text(files() / "junk.heic", "not an image at all");
  std::vector<std::uint8_t> png = image_view_test::noise(600, 400).to_png().value();
  // The first half keeps the PNG header, so the file is recognised and decoding begins before the
  // data runs out. Noise hardly compresses, so the cut falls well inside the pixel data.
  png.resize(png.size() / 2);
  image_view_test::write_bytes(files() / "cut.tiff", png);
  for (const char* name : {"junk.heic", "cut.tiff"}) {
    auto result = image_view::view(input(files() / name));
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error(), "could not convert the image to a readable format") << name;
    EXPECT_EQ(left_in_temp(), std::vector<std::string>{}) << name;
  }
}

// read_image takes a plain path and returns the Base64 text alone, without a caption or crop. Its
// limit of 1568 and its error for a missing file match those of view.
TEST_F(ViewImage, AnAttachmentIsReadWhole) {
  fs::path path = jpeg_file("photo.jpg", 4032, 3024);
  auto jpeg = image_view::read_image(path.string());
  ASSERT_TRUE(jpeg) << jpeg.error();
  auto shown = decode_base64(*jpeg);
  EXPECT_EQ(shown.width, 1568);
  EXPECT_EQ(shown.height, 1176);
  auto missing = image_view::read_image((files() / "gone.jpg").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "no file at " + (files() / "gone.jpg").string());
}

}  // namespace
