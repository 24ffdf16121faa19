// The short role word of an element line: "button", "textbox", "password", ...
#pragma once

#include <string>
#include <string_view>

namespace ax {

// The subrole's word when it has one, else the role's, else the role without its leading "AX"s,
// lower-cased.
std::string role_label(std::string_view role, std::string_view subrole);

}  // namespace ax
