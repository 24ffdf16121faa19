// Raster images through libvips: decoding any common format, exact resizing, 8-bit RGB and JPEG
// encoding. libvips is opened at the first image (core/vips_library.h); its headers stay out of
// this one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"

struct _VipsImage;

namespace core {

enum class ResizeKernel { nearest, linear, lanczos3 };
enum class ImageFormat { jpeg, png, gif, webp, tiff, heif, other };

struct ImageHeader {
  int width = 0;
  int height = 0;
  ImageFormat format = ImageFormat::other;
};

class Image {
 public:
  // The format (guessed from the bytes) and the size, read from the header alone.
  static Result<ImageHeader> probe(std::span<const std::uint8_t> bytes);
  // Decodes the whole image; the bytes may be dropped afterwards.
  static Result<Image> decode(std::span<const std::uint8_t> bytes);
  // Decodes only when the bytes hold `format`; other data fails as that format's reader would.
  static Result<Image> decode(std::span<const std::uint8_t> bytes, ImageFormat format);
  // Tightly packed 8-bit pixels, row by row, with `bands` channels (1 grey, 3 RGB, 4 RGBA).
  static Result<Image> from_pixels(std::span<const std::uint8_t> pixels, int width, int height,
                                   int bands);

  int width() const;
  int height() const;
  int bands() const;

  // Exactly `width` by `height` pixels, whatever the aspect ratio.
  Result<Image> resized(int width, int height, ResizeKernel kernel) const;
  // The `width` by `height` pixels whose top left corner is (`left`, `top`); the area must lie
  // inside the image and hold at least one pixel.
  Result<Image> cropped(int left, int top, int width, int height) const;
  // 8-bit sRGB with three bands; an alpha channel is dropped.
  Result<Image> to_rgb8() const;
  // JPEG of an 8-bit RGB or grey image at `quality` (1 to 100), without metadata, written into a
  // buffer that starts with `reserve` bytes of capacity.
  Result<std::vector<std::uint8_t>> to_jpeg(int quality, std::size_t reserve = 0) const;
  // Lossless PNG (fixtures, files the user keeps).
  Result<std::vector<std::uint8_t>> to_png() const;

 private:
  explicit Image(_VipsImage* image);
  std::shared_ptr<_VipsImage> image_;
};

// Reads the image file `from` in whatever format its contents hold and writes it to `to` as PNG,
// row by row. On failure `to` may hold a part of the image: the caller removes it.
Result<void> convert_to_png(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace core
