// The one place the two JSON types are instantiated; core/json.h declares them extern.
#include "core/json.h"

template class nlohmann::basic_json<>;
template class nlohmann::basic_json<nlohmann::ordered_map>;
