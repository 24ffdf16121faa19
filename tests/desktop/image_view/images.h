// Generated image files for the viewer tests, and reading back what the viewer produced.
#pragma once

#include <vips/vips.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/codec.h"
#include "core/image.h"

namespace image_view_test {

// Four quadrants: red top left, green top right, blue bottom left, white bottom right.
inline core::Image quadrants(int width, int height) {
  using Rgb = std::array<std::uint8_t, 3>;
  auto row_of = [width](Rgb left, Rgb right) {
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3);
    for (int x = 0; x < width; ++x) {
      const Rgb& rgb = x < width / 2 ? left : right;
      std::copy(rgb.begin(), rgb.end(), row.begin() + static_cast<std::ptrdiff_t>(x) * 3);
    }
    return row;
  };
  const std::vector<std::uint8_t> top = row_of({255, 0, 0}, {0, 255, 0});
  const std::vector<std::uint8_t> bottom = row_of({0, 0, 255}, {255, 255, 255});
  std::vector<std::uint8_t> pixels;
  pixels.reserve(top.size() * height);
  for (int y = 0; y < height; ++y) {
    const auto& row = y < height / 2 ? top : bottom;
    pixels.insert(pixels.end(), row.begin(), row.end());
  }
  return core::Image::from_pixels(pixels, width, height, 3).value();
}

// Pixels that JPEG cannot compress much, so each smaller or coarser encoding is shorter.
inline core::Image noise(int width, int height) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 3);
  std::uint32_t state = 12345;
  for (auto& p : pixels) {
    state = state * 1664525u + 1013904223u;
    p = static_cast<std::uint8_t>(state >> 24);
  }
  return core::Image::from_pixels(pixels, width, height, 3).value();
}

// The image encoded by libvips's saver for a file name's suffix (".webp", ".tif", ".gif", ...).
inline std::vector<std::uint8_t> encoded_as(const core::Image& image, const std::string& suffix) {
  auto png = image.to_png().value();
  VipsImage* decoded = vips_image_new_from_buffer(png.data(), png.size(), "", nullptr);
  EXPECT_NE(decoded, nullptr);
  void* buffer = nullptr;
  std::size_t length = 0;
  EXPECT_EQ(vips_image_write_to_buffer(decoded, suffix.c_str(), &buffer, &length, nullptr), 0)
      << suffix << ": " << vips_error_buffer();
  g_object_unref(decoded);
  std::vector<std::uint8_t> bytes(static_cast<std::uint8_t*>(buffer),
                                  static_cast<std::uint8_t*>(buffer) + length);
  g_free(buffer);
  return bytes;
}

inline void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

struct Decoded {
  int width = 0;
  int height = 0;
  core::ImageFormat format = core::ImageFormat::other;
  std::vector<std::uint8_t> bytes;
};

inline Decoded decode_base64(const std::string& base64) {
  Decoded out;
  auto bytes = core::base64_decode(base64);
  EXPECT_TRUE(bytes) << "not Base64";
  if (!bytes) return out;
  out.bytes = *bytes;
  auto header = core::Image::probe(out.bytes);
  EXPECT_TRUE(header) << "not an image";
  if (!header) return out;
  out.width = header->width;
  out.height = header->height;
  out.format = header->format;
  return out;
}

// The colour at (x, y) of an encoded image.
inline std::array<int, 3> pixel_at(const std::vector<std::uint8_t>& bytes, int x, int y) {
  VipsImage* image = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
  EXPECT_NE(image, nullptr);
  std::array<int, 3> rgb{-1, -1, -1};
  if (image == nullptr) return rgb;
  double* values = nullptr;
  int count = 0;
  if (vips_getpoint(image, &values, &count, x, y, nullptr) == 0) {
    for (int i = 0; i < std::min(count, 3); ++i)
      rgb[i] = static_cast<int>(values[i] + 0.5);
    g_free(values);
  }
  g_object_unref(image);
  return rgb;
}

// The first entry of a JPEG's first quantisation table, which the encoder's quality sets.
inline int first_quantiser(const std::vector<std::uint8_t>& jpeg) {
  for (std::size_t i = 2; i + 5 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDB) return jpeg[i + 5];
  return -1;
}

// The same entry as a standard JPEG encoder writes it for `quality`.
inline int quantiser_for(int quality) {
  const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
  return std::clamp((16 * scale + 50) / 100, 1, 255);
}

}  // namespace image_view_test
