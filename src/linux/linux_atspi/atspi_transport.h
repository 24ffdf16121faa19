// Method calls to the programs on the accessibility bus, many in flight at once. Each program is
// spoken to over its own direct connection when it offers one (no bus daemon in between), else
// through the bus. Requests are written back to back and their replies read as they come, so a
// thousand requests cost about the other program's time to answer them, not a thousand round
// trips. A large exchange with a program goes over several direct connections at once: the
// desktop's accessibility bridge answers one request per connection each turn of its main loop,
// so a turn's cost is shared by as many answers as there are connections. Requests of one
// exchange may then be answered in any order; they are all reads. Not thread-safe: its owner
// serialises the calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

struct DBusConnection;
struct DBusMessage;

namespace linux_atspi {

// One argument of a request.
using DbusArg = std::variant<std::string, std::uint32_t, std::int32_t>;

struct DbusCall {
  std::string owner;  // the program's name on the bus
  std::string path;
  const char* interface = nullptr;
  const char* member = nullptr;
  std::vector<DbusArg> args;
};

struct MessageDeleter {
  void operator()(DBusMessage* message) const;
};
using DbusMessagePtr = std::unique_ptr<DBusMessage, MessageDeleter>;

struct DbusReply {
  enum class Status {
    answered,   // `message` holds the reply
    failed,     // an error reply, or the program is gone
    timed_out,  // no answer within the request's time-out
    not_asked,  // the caller's time ran out before the request was answered
  };
  Status status = Status::not_asked;
  DbusMessagePtr message;
  std::string error;  // the error's name, for failed requests
};

// How many exchanges have sent requests since the program started, over every transport: each
// is at least one wait for another program. With the number of requests they held, the
// benchmark reports them per snapshot.
std::uint64_t atspi_exchanges();
std::uint64_t atspi_requests();

class AtspiTransport {
 public:
  // Connects to the accessibility bus at `address`; nothing when that fails.
  static std::unique_ptr<AtspiTransport> connect(const std::string& address);
  ~AtspiTransport();
  AtspiTransport(const AtspiTransport&) = delete;
  AtspiTransport& operator=(const AtspiTransport&) = delete;

  // Sends every call and waits for their replies, each at most `timeout` after it went out and
  // all of them at most `within`. A program that lets a request time out is not waited for
  // again for a while: its further requests fail at once as timed out, so a hung program costs
  // one time-out, not one per request. Replies are in the order of the calls.
  std::vector<DbusReply> exchange(std::span<const DbusCall> calls,
                                  std::chrono::milliseconds timeout,
                                  std::chrono::milliseconds within);

  // Opens every connection a large exchange with the program would use (its own socket, several
  // lanes to it) before its first one, and returns how many there are (none when the program is
  // not answering): a request sent on each of them completes their handshakes, so that a read
  // does not wait for them.
  std::size_t open_lanes(const std::string& owner, std::chrono::milliseconds timeout);

 private:
  struct Peer;
  explicit AtspiTransport(DBusConnection* bus);
  // The connection a program's requests go through, and whether it is a direct one.
  Peer& peer_for(const std::string& owner, std::chrono::milliseconds timeout);
  void run(Peer& peer, std::span<const DbusCall> calls, std::span<const std::size_t> indices,
           std::vector<DbusReply>& replies, std::chrono::milliseconds timeout,
           std::chrono::steady_clock::time_point deadline);

  DBusConnection* bus_;
  std::unique_ptr<Peer> bus_peer_;
  std::unordered_map<std::string, std::unique_ptr<Peer>> peers_;
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> unanswering_;
};

}  // namespace linux_atspi
