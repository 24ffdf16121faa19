/*
 * Reads the two members independently, so one of the wrong kind keeps its default without
 * affecting the other.
 */
#include "bash/input.h"

namespace bash {

BashInput read_bash_input(const core::Json& input) {
  BashInput out;
  if (!input.is_object()) return out;
  if (auto it = input.find("command"); it != input.end() && it->is_string()) {
    out.command = it->get<std::string>();
  }
  if (auto it = input.find("restart"); it != input.end() && it->is_boolean()) {
    out.restart = it->get<bool>();
  }
  return out;
}

}  // namespace bash
