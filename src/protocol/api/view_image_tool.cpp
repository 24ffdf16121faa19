/*
 * Builds the definition of the tool that lets the model look at an image file, whole or cropped.
 */
#include "api/view_image_tool.h"

namespace api {
namespace {

constexpr std::string_view kDescription =
    "Look at an image file (an attached photo, scan, screenshot or download) at full resolution. "
    "Use crop to zoom into part of it so small text stays readable, e.g. one row of a schedule or "
    "one label on a form. Coordinates are fractions of the image (0 to 1).";

}  // namespace

core::Json view_image_tool() {
  const core::Json number = {{"type", "number"}};
  // crop may be left out, but once given it needs its four numbers. For example, x 0.25 with width
  // 0.5 covers the image from a quarter to three quarters of its width, whatever its size in
  // pixels.
  core::Json crop = {
      {"type", "object"},
      {"description", "Optional region to zoom into, as fractions of the full image."},
      {"properties", {{"x", number}, {"y", number}, {"width", number}, {"height", number}}},
      {"required", core::Json::array({"x", "y", "width", "height"})}};
  core::Json schema = {
      {"type", "object"},
      {"properties",
       {{"path", {{"type", "string"}, {"description", "Absolute path to the image file."}}},
        {"crop", std::move(crop)}}},
      {"required", core::Json::array({"path"})}};
  return {
      {"name", "view_image"}, {"description", kDescription}, {"input_schema", std::move(schema)}};
}

}  // namespace api
