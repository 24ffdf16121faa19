// How the screening reads a command: the forms of the text that the hard blocks look at.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bash {

// The program a command word names: leading "$", "(", "<", "\", "{" and backquotes and trailing
// ")", "}" and backquotes removed, then the part after the last "/". So "/usr/bin/curl",
// "$(curl", "<(curl" and "\curl" all name "curl"; a word of such characters only names "".
std::string program(std::string_view word);

// The command as the screening sees it: Unicode lower case, line continuations (a backslash
// before a line feed) joined as the shell joins them, and the field separator variable ($IFS,
// ${IFS}) read as the white space it stands for.
std::string screening_text(std::string_view command);

// The text without its quoting characters (', " and \), as the shell's quote removal leaves it.
std::string unquoted(std::string_view text);

// The text with every Unicode white-space character removed.
std::string compact(std::string_view text);

// The text cut at line feeds, "&", ";" and "|", each piece trimmed, empty pieces dropped. Quotes
// do not protect a separator.
std::vector<std::string> segments(std::string_view text);

// The text cut at white space, "&", ";" and "|", empty pieces dropped, each piece unquoted. A
// piece of quotes only becomes an empty word and stays.
std::vector<std::string> words(std::string_view text);

}  // namespace bash
