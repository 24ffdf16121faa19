/*
 * Turns the user's attached paths into a text list and, for readable images, picture data to go
 * with it. Each path that is not blank gets exactly one line, whichever way it is handled, and the
 * images keep the order of the paths. Reading an image is left to the function passed in.
 */
#include "run_context/attachments.h"

#include <array>
#include <filesystem>
#include <system_error>

#include "core/log.h"
#include "core/text.h"

namespace run_context {
namespace {

constexpr std::array<std::string_view, 10> kImageExtensions = {
    "png", "jpg", "jpeg", "gif", "webp", "heic", "heif", "tif", "tiff", "bmp"};

// The error_code overload does not throw for a failed file query; it gives false, so directories
// and paths that cannot be examined are listed as missing too.
bool is_regular_file(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(std::filesystem::path(path), error);
}

}  // namespace

bool has_image_extension(std::string_view path) {
  std::filesystem::path file{std::string(path)};
  std::string extension = file.extension().string();
  if (extension.size() < 2) return false;  // none, or a bare "."
  extension.erase(0, 1);
  // Path bytes need not be valid UTF-8, so this is checked before the text is lower-cased.
  if (!core::is_valid_utf8(extension)) return false;
  std::string lower = core::to_lower(extension);
  for (std::string_view image : kImageExtensions)
    if (lower == image) return true;
  return false;
}

Attachments load_attachments(std::span<const std::string> paths, const ImageReader& read_image) {
  Attachments attachments;
  std::vector<std::string> lines;
  for (const std::string& given : paths) {
    std::string path(core::trim(given));
    if (path.empty()) continue;

    if (!is_regular_file(path)) {
      lines.push_back("- " + path + " (missing; it may have been moved)");
      continue;
    }
    // Only images that were read count towards the limit, so a failed one leaves its place free.
    // Once six are held, a further image skips the reader and is listed as a plain path.
    if (has_image_extension(path) && attachments.images.size() < kMaxAttachedImages) {
      std::expected<std::string, std::string> image = read_image(path);
      if (image) {
        // The path is copied here because the line below still needs it, while the image data is
        // moved.
        attachments.images.push_back({path, std::move(*image)});
        lines.push_back("- " + path + " (image, shown above; use view_image with crop to zoom in)");
        continue;
      }
      core::log("agent", "Could not read attached image {}: {}", path, image.error());
    }
    lines.push_back("- " + path);
  }

  if (!lines.empty()) {
    std::string text = "Attached files:";
    for (const std::string& line : lines)
      text += "\n" + line;
    attachments.text = std::move(text);
  }
  return attachments;
}

}  // namespace run_context
