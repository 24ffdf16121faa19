// The files the user attached to a task: images shown to the model (at most six), and a list of
// every attached path so the model knows what it was given.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace run_context {

// At most this many attached images go into a run's first message.
inline constexpr std::size_t kMaxAttachedImages = 6;

struct AttachedImage {
  std::string path;  // trimmed
  std::string data;  // standard padded Base64 of a JPEG

  bool operator==(const AttachedImage&) const = default;
};

struct Attachments {
  std::vector<AttachedImage> images;  // in the order of the paths
  std::optional<std::string> text;    // "Attached files:" and one line per path

  bool operator==(const Attachments&) const = default;
};

// Opens one image file for the model as the image viewer does without a crop: the image as
// Base64 JPEG, or the viewer's error text.
using ImageReader = std::function<std::expected<std::string, std::string>(const std::string& path)>;

// True for the extensions (any letter case) that are read as images.
bool has_image_extension(std::string_view path);

// Reads the attachments in order. Blocking (it reads files and decodes images): run it on the
// blocking pool. Missing files are listed as missing; unreadable images are logged and listed as
// plain files; other files are listed by path and never read.
Attachments load_attachments(std::span<const std::string> paths, const ImageReader& read_image);

}  // namespace run_context
