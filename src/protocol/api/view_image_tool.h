// The definition of the view_image tool as the model sees it.
#pragma once

#include "core/json.h"

namespace api {

// {"name": "view_image", "description": ..., "input_schema": {path, optional crop}}.
core::Json view_image_tool();

}  // namespace api
