// The file that keeps the account token across restarts: the token text alone, mode 0600.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace backend {

// Whether `token` can be a bearer credential: one or more of the letters, digits and
// "-._~+/", then any number of "=" (RFC 6750's token68). Nothing else may go into the header
// line: a space, a control character or a line break would change what the request says.
bool is_token_text(std::string_view token);

// The token in the text of a session file, trimmed; none for a blank text; an error (a reason
// quoting none of the text) for text that is not UTF-8 or not a token.
std::expected<std::optional<std::string>, std::string> read_session_text(std::string_view text);

// The token held in the file; none when the file is missing or blank, and none when it cannot be
// used (unreadable, over the settings bound, not a token, not a regular file, a symbolic link,
// open to other users or owned by another user), which is then logged without the file's
// content: the program is signed out.
std::optional<std::string> read_session_token(const std::filesystem::path& file);

// Writes the token to a 0600 temporary file beside `file` and renames it over `file`, so a failure
// leaves the previous file whole. Creates missing folders. The error is the system's error text.
std::expected<void, std::string> write_session_token(const std::filesystem::path& file,
                                                     std::string_view token);

// Deletes the file; a failure (a missing file included) is ignored.
void remove_session_file(const std::filesystem::path& file);

}  // namespace backend
