// How the drivers judge whether a value they set or typed into a field stuck.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace ui_snapshot {

// Compares the wanted value with the value read back, line endings normalised and both trimmed:
// empty detail when equal, the still-empty error when the field reads back blank, else the
// detail "field shows \"...\"".
core::Result<std::string> fill_outcome(std::string_view wanted, std::string_view actual);

// Equal after folding white space and lower-casing.
bool values_equivalent(std::string_view a, std::string_view b);

// fill_outcome, but a difference only passes when it is white space and case, or the digits of
// a value without letters written with other separators (a phone number with dashes); any other
// difference fails with "the value did not stick; field shows ...".
core::Result<std::string> verified_fill(std::string_view wanted, std::string_view actual);

}  // namespace ui_snapshot
