// The error of every computer-control operation: which kind of step failed, and why.
#pragma once

#include <string>

namespace computer {

struct ComputerError {
  enum class Kind { Input, Screenshot, UnknownAction };
  Kind kind = Kind::Input;
  std::string text;

  static ComputerError input(std::string text) { return {Kind::Input, std::move(text)}; }
  static ComputerError screenshot(std::string text) { return {Kind::Screenshot, std::move(text)}; }
  static ComputerError unknown_action(std::string name) {
    return {Kind::UnknownAction, std::move(name)};
  }

  // "Input error: …", "Screenshot error: …" or "Unknown action: …".
  std::string display() const {
    switch (kind) {
      case Kind::Input:
        return "Input error: " + text;
      case Kind::Screenshot:
        return "Screenshot error: " + text;
      case Kind::UnknownAction:
        return "Unknown action: " + text;
    }
    return text;
  }

  bool operator==(const ComputerError&) const = default;
};

}  // namespace computer
