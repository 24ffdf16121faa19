// Precompiled header of the library: the standard library, fmt and nlohmann/json, which nearly
// every file uses. Asio, Beast and SSL stay out on purpose: g++ re-instantiates the templates a
// precompiled header's inline code uses in every file that loads it, so a few files' heavy
// headers here would cost every file seconds. The files that need them include them.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>
