// Small text functions for element lines: white-space folding with a cut, and the two ways a
// text is quoted into a line the model reads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ui_snapshot {

// Folds every run of Unicode white space to one space, trims both ends, and cuts the result to
// `limit` characters (Unicode scalars) followed by "…" when it is longer.
std::string clean_text(std::string_view text, std::size_t limit);

// The pieces of `text` between runs of Unicode white space, without empty pieces.
std::vector<std::string_view> white_space_words(std::string_view text);

// The quoting of element lines: double quotes around the text, every backslash doubled, then
// every double quote preceded by a backslash. Nothing else is escaped.
std::string quote(std::string_view text);

// A double-quoted literal with backslash escapes: \" \\ \t \r \n \0, and \u{hex} for every other
// control, format, separator or unassigned character (a plain space stays as it is). Used where
// app, page or user text is shown as one value inside a message or summary.
std::string quoted_literal(std::string_view text);

}  // namespace ui_snapshot
