// The reader of dynamic JSON values: model events, tool inputs, replies passed through or read
// loosely.
#pragma once

#include <string_view>

#include "core/error.h"
#include "core/json.h"

namespace core {

// A member given twice keeps its last value, as other JSON readers do; depth and the
// one-document rule are as strict as for `parse_json`. Typed records use the strict readers,
// which refuse the repeated member.
Result<Json> parse_dynamic_json(std::string_view text);

}  // namespace core
