// Reading the small files the program keeps for itself (settings, the session, the current
// account). Such a file may have been cut short by a crash, grown by a runaway writer or edited by
// hand: it is read only up to a small bound, and a file that cannot be used is reported once in
// the log, named, with what the program does instead. The reader never writes over it, so the
// user can still look at what was there.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace core {

// Far above any settings file the program writes (the largest, the blocked sites, stays under
// 8 KiB).
inline constexpr std::size_t kSettingsFileLimit = 64 * 1024;

// Who may have a say in a file: any mode for settings; the user alone for a file that holds a
// secret (the session), which is refused when its mode lets anyone else in or another user owns
// it, never quietly narrowed: the user may have shared it on purpose.
enum class Secrecy { none, owner_only };

// The file's bytes; none when it does not exist. The file is opened without following a symbolic
// link and without waiting (a named pipe in its place would hold the opener until a writer came),
// and only a regular file is read, at most `limit` + 1 bytes of it. An error, with a short reason
// that quotes none of the content ("larger than 65536 bytes", "a folder", "a named pipe", "a
// symbolic link", "not a regular file", "open to other users, mode 0644", "owned by another
// user", the system's text), when it cannot be used.
std::expected<std::optional<std::string>, std::string> read_settings_file(
    const std::filesystem::path& file, std::size_t limit = kSettingsFileLimit,
    Secrecy secrecy = Secrecy::none);

// Why a JSON reader refused a settings file's text, without the text itself (the reader's own
// message quotes the bytes it met): "nested deeper than 128 levels" or "not valid JSON".
std::string json_problem(const Error& error);

// The switch of a file written as {"enabled":<boolean>}: true only for a JSON object whose
// "enabled" is true; false for an object without "enabled"; an error for text that is not JSON at
// all, the empty text included (as json_problem), for JSON that is not an object ("not a JSON
// object") and for an "enabled" that is not a boolean ("\"enabled\" is not true or false"). The
// switch is off for every error.
std::expected<bool, std::string> read_enabled_switch(std::string_view text);

// One line in the log under `area`: "<file name> cannot be used (<why>); using <instead>, and the
// file is left as it is". Said once for each state of the file: again only when the reason, the
// size or the modification time of the file changed, since some files are read at every use.
void report_unusable_file(std::string_view area, const std::filesystem::path& file,
                          std::string_view why, std::string_view instead);

// The settings file's bytes when it can be used; none when it is missing, or when it cannot be
// read or is too large, which is then reported as above with `instead`.
std::optional<std::string> read_settings_or_report(std::string_view area,
                                                   const std::filesystem::path& file,
                                                   std::string_view instead,
                                                   std::size_t limit = kSettingsFileLimit,
                                                   Secrecy secrecy = Secrecy::none);

}  // namespace core
