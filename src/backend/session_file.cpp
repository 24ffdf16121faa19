/*
 * Reads, replaces and deletes the stored account token, turning file errors into an absent token,
 * an error text or nothing at all.
 */
#include "backend/session_file.h"

#include "core/file.h"
#include "core/text.h"

namespace backend {

std::optional<std::string> read_session_token(const std::filesystem::path& file) {
  const auto text = core::read_file(file);
  if (!text || !core::is_valid_utf8(*text)) return std::nullopt;
  std::string token(core::trim(*text));
  if (token.empty()) return std::nullopt;
  return token;
}

std::expected<void, std::string> write_session_token(const std::filesystem::path& file,
                                                     std::string_view token) {
  // The token is written as given; trimming and the blank check happen only on reading.
  if (auto written = core::write_private_file(file, token); !written) {
    return std::unexpected(written.error().message());
  }
  return {};
}

void remove_session_file(const std::filesystem::path& file) {
  // Passing an error code selects the overload that reports a failed removal there instead of
  // throwing.
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

}  // namespace backend
