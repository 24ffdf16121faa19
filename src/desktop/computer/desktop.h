// The desktop driver as a run sees it (computer control, screenshots, the frontmost app,
// images), and its stand-in until the program has one.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace computer {

struct ComputerFailure {
  std::string display;
  std::string debug;
};

struct FocusContext {
  std::string app_name;
  std::optional<std::string> window_title;
};

struct ViewedImage {
  std::string text;
  std::string jpeg_base64;
};

// Everything but `open` blocks and is called on the blocking pool, so implementations must be
// safe to call from any thread.
class Desktop {
 public:
  virtual ~Desktop() = default;
  // Opens computer control on the first monitor.
  virtual std::expected<void, ComputerFailure> open() = 0;
  // The whole screen without the program's own windows, Base64 JPEG; or an error text.
  virtual std::expected<std::string, std::string> observe() = 0;
  virtual std::optional<FocusContext> focus_context() = 0;
  virtual std::vector<std::string> running_app_names() = 0;
  // The image viewer tool.
  virtual std::expected<ViewedImage, std::string> view_image(const core::Json& input) = 0;
  // An attached image file as the viewer reads it without a crop (Base64 JPEG).
  virtual std::expected<std::string, std::string> read_image(const std::string& path) = 0;
  // A failure shot brought down to size: longest side, JPEG quality, maximum Base64 length.
  virtual std::optional<std::string> shrink_jpeg(const std::string& base64, int longest_side,
                                                 int quality, std::size_t max_length) = 0;
};

std::shared_ptr<Desktop> unavailable_desktop();

}  // namespace computer
