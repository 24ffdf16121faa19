// The opener over GIO's default handlers (the desktop's mimeapps.list associations).
#pragma once

#include "platform/opener.h"

namespace linux_system {

class GioOpener final : public platform::Opener {
 public:
  core::Result<void> open_url(std::string_view url) override;
  core::Result<void> open_url_watched(std::string_view url) override;
  core::Result<void> open_path(const std::filesystem::path& path) override;
};

}  // namespace linux_system
