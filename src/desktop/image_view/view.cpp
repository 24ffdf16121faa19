/*
 * Turns the viewer tool's JSON input into a Base64 JPEG and a sentence saying what it shows.
 * `view` checks the path, decodes, crops, shrinks to `kMaxSide` and encodes, in that order, and
 * the first step that fails ends the call with an error text. Decoding goes by the file's
 * extension; for some extensions a failure leads to a second attempt through a temporary PNG copy.
 * `read_image` takes the same route with a path alone. Calls share no state.
 */
#include "image_view/view.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>

#include <fmt/core.h>

#include "core/codec.h"
#include "core/file.h"
#include "core/image.h"
#include "core/text.h"
#include "image_view/fit.h"

namespace image_view {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNeedsAbsolutePath = "view_image needs an absolute path";

std::string lower_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The path the tool reads, or the refusal. A relative path is refused rather than resolved
// against the program's working folder, which the model cannot know.
std::expected<fs::path, std::string> path_of(const core::Json& input) {
  // The checks below run left to right, so `member` is read only when the input is an object that
  // has a path.
  const auto member = input.is_object() ? input.find("path") : input.end();
  if (!input.is_object() || member == input.end() || !member->is_string())
    return std::unexpected(std::string(kNeedsAbsolutePath));
  std::string path(core::trim(member->get_ref<const std::string&>()));
  if (path.empty()) return std::unexpected(std::string(kNeedsAbsolutePath));
  if (path.starts_with("~/")) {
    const char* home = std::getenv("HOME");
    // Dropping only the tilde keeps the slash: with HOME as /home/u, "~/a.png" becomes
    // "/home/u/a.png". Without HOME the path stays relative and is refused below.
    if (home != nullptr && *home != '\0') path = std::string(home) + path.substr(1);
  }
  if (!fs::path(path).is_absolute()) return std::unexpected(std::string(kNeedsAbsolutePath));
  return fs::path(path);
}

// Expects lower case without the dot. Nothing means the decoder is left to find the format itself,
// as for bmp.
std::optional<core::ImageFormat> format_named_by(std::string_view extension) {
  if (extension == "jpg" || extension == "jpeg") return core::ImageFormat::jpeg;
  if (extension == "png") return core::ImageFormat::png;
  if (extension == "gif") return core::ImageFormat::gif;
  if (extension == "webp") return core::ImageFormat::webp;
  if (extension == "tif" || extension == "tiff") return core::ImageFormat::tiff;
  if (extension == "heic" || extension == "heif" || extension == "avif")
    return core::ImageFormat::heif;
  return std::nullopt;
}

// For extensions not listed, such as png and jpg, the first decoding error goes straight back to
// the caller.
bool converted_when_unreadable(std::string_view extension) {
  for (std::string_view listed : {"tif", "tiff", "bmp", "gif", "heic", "heif", "webp"})
    if (extension == listed) return true;
  return false;
}

// The file's bytes decoded as the format its extension names (any format for extensions
// without a reader of their own).
core::Result<core::Image> decode_file(const fs::path& path, std::string_view extension) {
  // Cleared so that a failed read does not report an error left by an earlier call; EIO stands in
  // when the read sets none.
  errno = 0;
  std::optional<std::string> bytes = core::read_file(path);
  if (!bytes) return core::fail(std::strerror(errno != 0 ? errno : EIO));
  std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes->data()),
                                     bytes->size());
  if (auto format = format_named_by(extension)) return core::Image::decode(data, *format);
  return core::Image::decode(data);
}

// Removes the temporary copy however the conversion ends.
class TempFile {
 public:
  explicit TempFile(fs::path path) : path_(std::move(path)) {}
  ~TempFile() {
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A file whose extension names a format the reader failed on may still hold an image in some
// other format: it is converted to a PNG copy in the temporary folder, read, and the copy goes.
std::expected<core::Image, std::string> convert_and_decode(const fs::path& path) {
  std::error_code error;
  fs::path folder = fs::temp_directory_path(error);
  if (error) return std::unexpected("could not convert the image: " + error.message());
  fs::path copy_path = folder / ("ml-view-" + core::uuid_v4() + ".png");
  // O_EXCL makes the call fail if the name already exists, even as a symbolic link, so the
  // conversion writes to a file created here. Mode 0600 keeps it to the owner. Only the name is
  // needed afterwards, so the descriptor is closed at once.
  int fd = ::open(copy_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return std::unexpected(std::string("could not convert the image: ") + std::strerror(errno));
  ::close(fd);
  // The guard starts after the file was created, so a failed create removes nothing, and every
  // return from here on deletes the copy.
  TempFile copy(copy_path);
  if (!core::convert_to_png(path, copy.path()))
    return std::unexpected(std::string("could not convert the image to a readable format"));
  // Calls `decode_file` rather than `open_image`, so a copy that cannot be read is not converted
  // again.
  auto decoded = decode_file(copy.path(), "png");
  if (!decoded) return std::unexpected("could not read the image: " + decoded.error().message());
  return std::move(*decoded);
}

std::expected<core::Image, std::string> open_image(const fs::path& path) {
  // `extension()` includes the dot: ".PNG" becomes "png". A file without an extension gives an
  // empty string, which names no format.
  std::string extension = lower_ascii(path.extension().string());
  if (!extension.empty()) extension.erase(0, 1);
  auto decoded = decode_file(path, extension);
  if (decoded) return std::move(*decoded);
  if (converted_when_unreadable(extension)) return convert_and_decode(path);
  return std::unexpected("could not read the image: " + decoded.error().message());
}

// Halves round upward.
int round_half_up(double value) {
  return static_cast<int>(std::floor(value + 0.5));
}

struct Region {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

// Gives the crop in pixels from fractions of the image's sides. A missing or incomplete crop is no
// error: the result is nothing and the whole image is shown. Both sides must be at least 1, or the
// clamps below get a lower bound above the upper one.
std::optional<Region> crop_region(const core::Json& input, int width, int height) {
  if (!input.contains("crop")) return std::nullopt;
  const core::Json& crop = input["crop"];
  if (!crop.is_object()) return std::nullopt;
  for (const char* key : {"x", "y", "width", "height"})
    if (!crop.contains(key) || !crop[key].is_number()) return std::nullopt;
  // The origin stops at 0.98 so that at least 0.02 remains for the size. With x 0.5 and width 0.8
  // the width is cut to 0.5; on 1000 pixels that is column 500 and 500 columns.
  const double x = std::clamp(crop["x"].get<double>(), 0.0, 0.98);
  const double y = std::clamp(crop["y"].get<double>(), 0.0, 0.98);
  const double fraction_w = std::clamp(crop["width"].get<double>(), 0.02, 1.0 - x);
  const double fraction_h = std::clamp(crop["height"].get<double>(), 0.02, 1.0 - y);
  Region region;
  // On an image a few pixels wide the left (top) edge can round to the full width (height);
  // the last column (row) is shown then rather than nothing.
  region.left = std::min(round_half_up(x * width), width - 1);
  region.top = std::min(round_half_up(y * height), height - 1);
  // Rounding the edge and the size separately can overshoot: 5 pixels wide with x and width 0.5,
  // both round to 3, so the width is cut to the 2 columns left.
  region.width = std::clamp(round_half_up(fraction_w * width), 1, width - region.left);
  region.height = std::clamp(round_half_up(fraction_h * height), 1, height - region.top);
  return region;
}

}  // namespace

std::expected<computer::ViewedImage, std::string> view(const core::Json& input) {
  auto path = path_of(input);
  if (!path) return std::unexpected(path.error());
  std::error_code error;
  // With an error code the check does not throw; a folder or a path that cannot be examined gets
  // the same answer as a missing file.
  if (!fs::is_regular_file(*path, error)) return std::unexpected("no file at " + path->string());

  auto opened = open_image(*path);
  if (!opened) return std::unexpected(opened.error());
  core::Image image = std::move(*opened);
  // Kept from before the crop, because `image` is replaced below and the description still names
  // the full size.
  const int width = image.width();
  const int height = image.height();
  // Has to come before `crop_region`, which subtracts 1 from each side.
  if (width == 0 || height == 0) return std::unexpected(std::string("the image is empty"));

  std::string description;
  if (auto region = crop_region(input, width, height)) {
    auto cut = image.cropped(region->left, region->top, region->width, region->height);
    if (!cut) return std::unexpected("could not read the image: " + cut.error().message());
    image = std::move(*cut);
    description = fmt::format("region {}×{} at ({}, {}) of a {}×{} image", region->width,
                              region->height, region->left, region->top, width, height);
  } else {
    description = fmt::format("whole {}×{} image", width, height);
  }

  // Fitting comes after the crop, so a region that fits in `kMaxSide` keeps its native pixels. A
  // smaller image is not enlarged.
  auto [fit_w, fit_h] = fit_within(image.width(), image.height(), kMaxSide);
  if (fit_w != image.width() || fit_h != image.height()) {
    auto scaled = image.resized(fit_w, fit_h, core::ResizeKernel::lanczos3);
    if (!scaled) return std::unexpected("could not encode the image: " + scaled.error().message());
    image = std::move(*scaled);
  }
  auto rgb = image.to_rgb8();
  if (!rgb) return std::unexpected("could not encode the image: " + rgb.error().message());
  auto jpeg = rgb->to_jpeg(kJpegQuality);
  if (!jpeg) return std::unexpected("could not encode the image: " + jpeg.error().message());

  // Measured on the final image: one that was scaled down has a longer side of exactly `kMaxSide`.
  const bool at_limit = std::max(image.width(), image.height()) >= kMaxSide;
  std::string text = "Showing the " + description +
                     (at_limit ? " (scaled to fit; crop to read finer detail)" : "") + ".";
  return computer::ViewedImage{std::move(text), core::base64_encode(*jpeg)};
}

std::expected<std::string, std::string> read_image(const std::string& path) {
  // Without a crop member `view` takes the whole image, under the same path rules and size limit;
  // its description is dropped.
  auto viewed = view(core::Json{{"path", path}});
  if (!viewed) return std::unexpected(viewed.error());
  return std::move(viewed->jpeg_base64);
}

}  // namespace image_view
