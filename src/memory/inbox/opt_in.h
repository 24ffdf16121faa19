// The per-account opt-in that lets the inbox claim tasks at all: "accept-external-tasks.json" in
// the current account's settings folder.
#pragma once

#include <string_view>

#include "core/error.h"

namespace inbox {

inline constexpr std::string_view kOptInFileName = "accept-external-tasks.json";
inline constexpr std::string_view kSignInToChangeError = "Sign in to change this setting.";

// True when an account is current and its opt-in file is an object whose "enabled" is true. A
// file that cannot be used (unreadable, over the settings bound, not JSON) means no, and is named
// once in the log.
bool accepting_tasks();

// Writes {"enabled":<enabled>} for the current account; fails without one.
core::Result<void> set_accept_external_tasks(bool enabled);

}  // namespace inbox
