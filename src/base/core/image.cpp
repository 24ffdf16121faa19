/*
 * Measures, decodes, reshapes and encodes raster images by calling libvips through the
 * vips::Library object. The static factories open the library first; the const methods rely on an
 * Image existing only after that succeeded. libvips works lazily, so a method that returns a new
 * Image sets up its operations, holds the steps in Owned and ends with image_copy_memory, which
 * computes the pixels into memory of their own. When a libvips call fails, vips_failure makes the
 * Error and empties the library's error buffer. Copies of an Image share one reference-counted
 * bitmap, which the methods read but never alter.
 */
#include "core/image.h"

#include "core/text.h"
#include "core/vips_library.h"

#include <cstring>
#include <string>
#include <string_view>

namespace core {
namespace {

// Call only after ensure_vips has succeeded; the members of Image may, because the factories
// checked before the object was made.
const vips::Library& lib() {
  return vips::loaded();
}

// The last vips error as a message, clearing the buffer for the next caller.
std::unexpected<Error> vips_failure(std::string_view stage) {
  // The text is copied before error_clear, since the buffer belongs to the library. Trimming
  // removes the line end libvips puts after a message, so the result stays on one line.
  std::string detail(trim_end(lib().error_buffer()));
  lib().error_clear();
  std::string message(stage);
  if (!detail.empty()) message += ": " + detail;
  return fail(std::move(message));
}

Result<void> ensure_vips() {
  if (auto opened = vips::library(); !opened) return std::unexpected(opened.error());
  return {};
}

// Accepts both a class name and an operation name. Only the start is compared because the ending
// tells the kind of input: "VipsForeignLoadJpegBuffer" and "jpegload_buffer" both give jpeg.
ImageFormat format_of_loader(std::string_view loader) {
  if (loader.starts_with("VipsForeignLoadJpeg") || loader.starts_with("jpegload"))
    return ImageFormat::jpeg;
  if (loader.starts_with("VipsForeignLoadPng") || loader.starts_with("pngload"))
    return ImageFormat::png;
  if (loader.starts_with("VipsForeignLoadGif") || loader.starts_with("gifload"))
    return ImageFormat::gif;
  if (loader.starts_with("VipsForeignLoadWebp") || loader.starts_with("webpload"))
    return ImageFormat::webp;
  if (loader.starts_with("VipsForeignLoadTiff") || loader.starts_with("tiffload"))
    return ImageFormat::tiff;
  if (loader.starts_with("VipsForeignLoadHeif") || loader.starts_with("heifload"))
    return ImageFormat::heif;
  return ImageFormat::other;
}

std::string_view format_name(ImageFormat format) {
  switch (format) {
    case ImageFormat::jpeg:
      return "JPEG";
    case ImageFormat::png:
      return "PNG";
    case ImageFormat::gif:
      return "GIF";
    case ImageFormat::webp:
      return "WebP";
    case ImageFormat::tiff:
      return "TIFF";
    case ImageFormat::heif:
      return "HEIF";
    case ImageFormat::other:
      break;
  }
  return "image";
}

VipsKernel vips_kernel(ResizeKernel kernel) {
  switch (kernel) {
    case ResizeKernel::nearest:
      return VIPS_KERNEL_NEAREST;
    case ResizeKernel::linear:
      return VIPS_KERNEL_LINEAR;
    case ResizeKernel::lanczos3:
      return VIPS_KERNEL_LANCZOS3;
  }
  return VIPS_KERNEL_LINEAR;
}

// Drops a reference to any of the library's objects (images, sources, targets).
struct Unref {
  void operator()(void* object) const {
    // The null test matters for shared_ptr, which calls its deleter even on a null pointer;
    // unique_ptr does not.
    if (object != nullptr) lib().object_unref(object);
  }
};
using Owned = std::unique_ptr<VipsImage, Unref>;

}  // namespace

// Takes over the caller's reference without adding one, so the caller must not unref `image`
// afterwards.
Image::Image(_VipsImage* image) : image_(image, Unref{}) {}

int Image::width() const {
  return lib().image_get_width(image_.get());
}
int Image::height() const {
  return lib().image_get_height(image_.get());
}
int Image::bands() const {
  return lib().image_get_bands(image_.get());
}

Result<ImageHeader> Image::probe(std::span<const std::uint8_t> bytes) {
  if (auto ready = ensure_vips(); !ready) return std::unexpected(ready.error());
  const char* loader = lib().foreign_find_load_buffer(bytes.data(), bytes.size());
  if (loader == nullptr) return vips_failure("unrecognised image format");
  // Opening from a buffer reads the header only; pixels are decoded on demand.
  Owned image(lib().image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr));
  if (!image) return vips_failure("unreadable image header");
  return ImageHeader{lib().image_get_width(image.get()), lib().image_get_height(image.get()),
                     format_of_loader(loader)};
}

Result<Image> Image::decode(std::span<const std::uint8_t> bytes) {
  if (auto ready = ensure_vips(); !ready) return std::unexpected(ready.error());
  Owned lazy(lib().image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr));
  if (!lazy) return vips_failure("could not decode the image");
  // Decode now, into memory of our own: the caller's bytes may go away.
  VipsImage* decoded = lib().image_copy_memory(lazy.get());
  // Opening read just the header, so errors in the pixel data first show up at this copy.
  if (decoded == nullptr) return vips_failure("could not decode the image");
  return Image(decoded);
}

Result<Image> Image::decode(std::span<const std::uint8_t> bytes, ImageFormat format) {
  if (auto ready = ensure_vips(); !ready) return std::unexpected(ready.error());
  const char* loader = lib().foreign_find_load_buffer(bytes.data(), bytes.size());
  // A failed search leaves text in the library's buffer. This method words its own error, so the
  // text is cleared here or it would turn up in a later, unrelated failure.
  lib().error_clear();
  // PNG bytes with `format` jpeg stop here with "the data is not a JPEG image", before any pixel
  // is decoded.
  if (loader == nullptr || format_of_loader(loader) != format)
    return fail("the data is not a " + std::string(format_name(format)) + " image");
  return decode(bytes);
}

Result<Image> Image::from_pixels(std::span<const std::uint8_t> pixels, int width, int height,
                                 int bands) {
  if (auto ready = ensure_vips(); !ready) return std::unexpected(ready.error());
  // The signs are checked first, because a negative size would turn into a huge unsigned number in
  // the product. The cast makes the whole product std::size_t rather than int. A 4 by 2 RGB image
  // needs exactly 4 * 2 * 3 = 24 bytes.
  if (width <= 0 || height <= 0 || bands <= 0 ||
      pixels.size() != static_cast<std::size_t>(width) * height * bands)
    return fail("pixel buffer does not match the image size");
  VipsImage* image = lib().image_new_from_memory_copy(pixels.data(), pixels.size(), width, height,
                                                      bands, VIPS_FORMAT_UCHAR);
  if (image == nullptr) return vips_failure("could not make an image from pixels");
  return Image(image);
}

Result<Image> Image::resized(int width, int height, ResizeKernel kernel) const {
  if (width <= 0 || height <= 0) return fail("image size must be positive");
  // Each axis gets its own factor, so the aspect ratio may change: 400 by 200 to 100 by 100 gives
  // 0.25 and 0.5.
  double hscale = static_cast<double>(width) / this->width();
  double vscale = static_cast<double>(height) / this->height();
  VipsImage* out = nullptr;
  if (lib().resize(image_.get(), &out, hscale, "vscale", vscale, "kernel", vips_kernel(kernel),
                   nullptr) != 0)
    return vips_failure("could not resize the image");
  Owned scaled(out);
  // The scale factors can land a pixel short or over after rounding; settle on the exact size.
  if (lib().image_get_width(out) != width || lib().image_get_height(out) != height) {
    // Anchored at the top left, the picture stays where it is: a surplus column or row is cut at
    // the right or bottom, and a lacking one repeats the edge pixels. A result 99 wide for a
    // wanted 100 gets its last column twice.
    VipsImage* exact = nullptr;
    if (lib().gravity(out, &exact, VIPS_COMPASS_DIRECTION_NORTH_WEST, width, height, "extend",
                      VIPS_EXTEND_COPY, nullptr) != 0)
      return vips_failure("could not resize the image");
    // Dropping the first result is fine here, as libvips keeps its own reference to an operation's
    // input for as long as the output needs it.
    scaled.reset(exact);
  }
  VipsImage* done = lib().image_copy_memory(scaled.get());
  if (done == nullptr) return vips_failure("could not resize the image");
  return Image(done);
}

Result<Image> Image::cropped(int left, int top, int width, int height) const {
  // Subtracting on the image's side avoids the int overflow that `left + width` could hit. In an
  // image 100 wide, a crop 30 wide may start at 70 at the furthest; a crop wider than the image
  // makes the right side negative, which any accepted `left` exceeds.
  if (left < 0 || top < 0 || width <= 0 || height <= 0 || left > this->width() - width ||
      top > this->height() - height)
    return fail("the crop area lies outside the image");
  VipsImage* out = nullptr;
  if (lib().extract_area(image_.get(), &out, left, top, width, height, nullptr) != 0)
    return vips_failure("could not crop the image");
  Owned area(out);
  VipsImage* done = lib().image_copy_memory(area.get());
  if (done == nullptr) return vips_failure("could not crop the image");
  return Image(done);
}

Result<Image> Image::to_rgb8() const {
  VipsImage* out = nullptr;
  if (lib().colourspace(image_.get(), &out, VIPS_INTERPRETATION_sRGB, nullptr) != 0)
    return vips_failure("could not convert the image to RGB");
  Owned current(out);
  // Counted after the colour conversion, when grey has become three bands: grey with alpha arrives
  // here as four, and bands 0 to 2 are kept.
  if (lib().image_get_bands(current.get()) > 3) {
    // `out` is reused for each step. `current` owns the previous image until reset, so a failure
    // here still releases it.
    if (lib().extract_band(current.get(), &out, 0, "n", 3, nullptr) != 0)
      return vips_failure("could not convert the image to RGB");
    current.reset(out);
  }
  if (lib().image_get_format(current.get()) != VIPS_FORMAT_UCHAR) {
    if (lib().cast(current.get(), &out, VIPS_FORMAT_UCHAR, nullptr) != 0)
      return vips_failure("could not convert the image to RGB");
    current.reset(out);
  }
  VipsImage* done = lib().image_copy_memory(current.get());
  if (done == nullptr) return vips_failure("could not convert the image to RGB");
  return Image(done);
}

// Besides being a starting capacity, `reserve` leaves room for a caller that appends: 400 encoded
// bytes with a `reserve` of 1000 give size 400 and capacity of at least 1000. The larger of the
// two is taken so that resize never reallocates.
Result<std::vector<std::uint8_t>> Image::to_jpeg(int quality, std::size_t reserve) const {
  void* buffer = nullptr;
  std::size_t length = 0;
  if (lib().jpegsave_buffer(image_.get(), &buffer, &length, "Q", quality, "strip", TRUE, nullptr) !=
      0)
    return vips_failure("JPEG encoding failed");
  std::vector<std::uint8_t> bytes;
  bytes.reserve(std::max(reserve, length));
  bytes.resize(length);
  std::memcpy(bytes.data(), buffer, length);
  // libvips allocated the buffer, so it goes back through the library's own free, and only once
  // the bytes are copied.
  lib().free(buffer);
  return bytes;
}

Result<std::vector<std::uint8_t>> Image::to_png() const {
  void* buffer = nullptr;
  std::size_t length = 0;
  if (lib().pngsave_buffer(image_.get(), &buffer, &length, nullptr) != 0)
    return vips_failure("PNG encoding failed");
  std::vector<std::uint8_t> bytes(static_cast<std::uint8_t*>(buffer),
                                  static_cast<std::uint8_t*>(buffer) + length);
  lib().free(buffer);
  return bytes;
}

Result<void> convert_to_png(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (auto ready = ensure_vips(); !ready) return std::unexpected(ready.error());
  // Sources and targets take the names as they are; the file-name calls would read "[...]" at
  // the end of a name as loader options.
  std::unique_ptr<VipsSource, Unref> source(lib().source_new_from_file(from.c_str()));
  if (!source) return vips_failure("could not open the image");
  // A file cut short fails rather than becoming a copy with a grey gap the reader takes for
  // content.
  Owned image(lib().image_new_from_source(source.get(), "", "access", VIPS_ACCESS_SEQUENTIAL,
                                          "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr));
  if (!image) return vips_failure("could not open the image");
  std::unique_ptr<VipsTarget, Unref> target(lib().target_new_to_file(to.c_str()));
  if (!target) return vips_failure("could not create the PNG copy");
  // Pixels are read and written only during this call. A truncated input is therefore noticed when
  // `to` already exists, which is how a partial copy can remain.
  if (lib().pngsave_target(image.get(), target.get(), nullptr) != 0)
    return vips_failure("could not write the PNG copy");
  return {};
}

}  // namespace core
