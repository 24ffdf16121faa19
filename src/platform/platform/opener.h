// Opening addresses and files the way the user would: with the desktop's default handler.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "core/error.h"

namespace platform {

class Opener {
 public:
  virtual ~Opener() = default;

  // Opens an address (http, https, mailto, ...) with the handler the user chose for its scheme,
  // normally the default web browser. Returns once the handler has been started.
  virtual core::Result<void> open_url(std::string_view url) = 0;

  // The same, then watches the handler for a moment: one that ends at once with an error (a
  // browser that cannot start) fails too, where open_url would have reported success. Blocks for
  // up to that moment: call it where the user waits on the page the handler shows.
  virtual core::Result<void> open_url_watched(std::string_view url) { return open_url(url); }

  // Opens a file or folder with the default application for its type.
  virtual core::Result<void> open_path(const std::filesystem::path& path) = 0;
};

// The desktop's opener.
std::unique_ptr<Opener> make_system_opener();

}  // namespace platform
