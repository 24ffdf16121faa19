// The definition of the view_image tool as the model sees it.
#pragma once

#include "core/json.h"

namespace image_view {

// {"name": "view_image", "description": ..., "input_schema": {path, optional crop}}.
core::Json tool_definition();

}  // namespace image_view
