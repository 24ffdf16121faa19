// The general error value: a message plus the context lines callers added on the way up.
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace core {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  // The innermost message, as it was first raised.
  const std::string& message() const { return message_; }
  // Context lines, innermost first.
  const std::vector<std::string>& context() const { return context_; }

  // Adds a line that says what the caller was doing when the error reached it.
  Error& with_context(std::string line) & {
    context_.push_back(std::move(line));
    return *this;
  }
  Error&& with_context(std::string line) && {
    context_.push_back(std::move(line));
    return std::move(*this);
  }

  // Outermost context first, then inwards to the message: "saving: opening file: no such file".
  std::string display() const;

  bool operator==(const Error&) const = default;

 private:
  std::string message_;
  std::vector<std::string> context_;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}

}  // namespace core
