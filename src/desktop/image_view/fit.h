// The size an image takes when it is fitted into a square, keeping its aspect ratio.
#pragma once

#include <algorithm>
#include <cmath>
#include <utility>

namespace image_view {

// {width, height} unchanged when both sides fit in `side`; otherwise scaled down so the longer
// side is `side`, each side rounded and at least 1.
inline std::pair<int, int> fit_within(int width, int height, int side) {
  if (width <= side && height <= side) return {width, height};
  const double ratio =
      std::min(static_cast<double>(side) / width, static_cast<double>(side) / height);
  return {std::max(1, static_cast<int>(std::lround(width * ratio))),
          std::max(1, static_cast<int>(std::lround(height * ratio)))};
}

}  // namespace image_view
