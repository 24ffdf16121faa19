// A capture scaled by nearest neighbour and written as Base64 JPEG in one pass over the rows,
// read where the capture lies: no picture-sized copy is made between the screen and the JPEG.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "computer/computer_error.h"
#include "platform/screen.h"

namespace computer {

// The source pixel of each output pixel when `pixels` is resized to `width` by `height` by
// nearest neighbour: output column x takes source column x * source width / width, rows alike.
class NearestSampler {
 public:
  NearestSampler(const platform::PixelView& pixels, int width, int height);

  int width() const { return static_cast<int>(columns_.size()); }
  int height() const { return height_; }
  // Output row `y` as blue-green-red-x pixels, `width()` of them, into `out`.
  void row(int y, std::uint32_t* out) const;

 private:
  platform::PixelView pixels_;
  int height_;
  std::vector<std::size_t> columns_;  // byte offsets within a source row
};

// `pixels` resized by nearest neighbour to `width` by `height`, as Base64 JPEG at `quality`.
std::expected<std::string, ComputerError> nearest_jpeg_base64(const platform::PixelView& pixels,
                                                              int width, int height, int quality);

}  // namespace computer
