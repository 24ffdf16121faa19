/*
 * Reads, checks, writes and deletes the session file. Reading passes through three steps: the
 * settings reader applies the size and ownership rules, read_session_text trims and classifies the
 * text, and is_token_text checks its characters. A blank file counts as signed out without a
 * report, while unusable text is reported first.
 */
#include "backend/session_file.h"

#include "core/file.h"
#include "core/settings_file.h"
#include "core/text.h"

namespace backend {

bool is_token_text(std::string_view token) {
  const auto is_token_char = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '+' || c == '/';
  };
  // The first loop takes the body and the second the padding, and the text is valid only if both
  // together reach its end. For "ab=c" the index stops at 2, then at 3, short of the length 4, so
  // it is refused; "==" fails at once because its body is empty.
  std::size_t i = 0;
  while (i < token.size() && is_token_char(token[i]))
    ++i;
  if (i == 0) return false;
  while (i < token.size() && token[i] == '=')
    ++i;
  return i == token.size();
}

std::expected<std::optional<std::string>, std::string> read_session_text(std::string_view text) {
  if (!core::is_valid_utf8(text)) return std::unexpected(std::string("not UTF-8 text"));
  const std::string_view token = core::trim(text);
  if (token.empty()) return std::nullopt;
  if (!is_token_text(token))
    return std::unexpected(std::string("holds characters a token never has"));
  return std::optional<std::string>(std::string(token));
}

std::optional<std::string> read_session_token(const std::filesystem::path& file) {
  constexpr std::string_view kInstead = "the signed-out state";
  // The token is the account: a file others can read, another user's file or a link to somewhere
  // else is not used, and not narrowed either; the line says why.
  auto text = core::read_settings_or_report("backend", file, kInstead, core::kSettingsFileLimit,
                                            core::Secrecy::owner_only);
  if (!text) return std::nullopt;
  auto token = read_session_text(*text);
  if (!token) {
    core::report_unusable_file("backend", file, token.error(), kInstead);
    return std::nullopt;
  }
  // This may still be none: a blank file is a successful read without a token.
  return std::move(*token);
}

std::expected<void, std::string> write_session_token(const std::filesystem::path& file,
                                                     std::string_view token) {
  if (auto written = core::write_private_file(file, token); !written) {
    return std::unexpected(written.error().message());
  }
  return {};
}

void remove_session_file(const std::filesystem::path& file) {
  // Passing an error code selects the overload that reports failure there instead of throwing.
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

}  // namespace backend
