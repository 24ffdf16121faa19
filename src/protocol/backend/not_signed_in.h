// The text for a request that needs the account token while none is held, or that the backend
// rejected for it. The session owns the token, so the text lives here; the model client and the
// program's commands show the same words.
#pragma once

#include <string_view>

namespace backend {

inline constexpr std::string_view kNotSignedInText =
    "Not signed in. Sign in with Marrowlight to continue.";

}  // namespace backend
