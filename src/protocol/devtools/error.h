// The DevTools client's error value: the browser answered a command with an error, a command got
// no answer within its time-out, or the connection is gone.
#pragma once

#include <string>

namespace devtools {

enum class ErrorKind {
  remote,     // the browser's error reply
  timed_out,  // no reply within the command's time-out
  closed,     // the connection ended before the reply
  transport,  // connecting failed, or a reply could not be read
};

struct Error {
  ErrorKind kind = ErrorKind::remote;
  int code = 0;  // the browser's error code for `remote`
  std::string message;

  // The browser's own message for `remote`; otherwise the message as given.
  std::string display() const { return message; }

  bool operator==(const Error&) const = default;
};

}  // namespace devtools
