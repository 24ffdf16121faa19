// The name the user knows this computer by.
#pragma once

#include <string>

namespace platform {

// The pretty host name the user gave the computer, else its host name; empty when neither is set.
std::string computer_name();

}  // namespace platform
