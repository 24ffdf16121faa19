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

// The file's bytes; none when it does not exist. An error, with a short reason that quotes none of
// the content ("larger than 65536 bytes", "a folder", the system's text), when it cannot be read
// or holds more than `limit` bytes; of such a file at most `limit` + 1 bytes are read.
std::expected<std::optional<std::string>, std::string> read_settings_file(
    const std::filesystem::path& file, std::size_t limit = kSettingsFileLimit);

// Why a JSON reader refused a settings file's text, without the text itself (the reader's own
// message quotes the bytes it met): "nested deeper than 128 levels" or "not valid JSON".
std::string json_problem(const Error& error);

// The switch of a file written as {"enabled":<boolean>}: true only for a JSON object whose
// "enabled" is true; false for any other JSON value; an error (as json_problem) for text that is
// not JSON at all, the empty text included.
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
                                                   std::size_t limit = kSettingsFileLimit);

}  // namespace core
