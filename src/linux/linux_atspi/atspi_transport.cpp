#include "linux_atspi/atspi_transport.h"

#include <dbus/dbus.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <string_view>

#include "core/log.h"

namespace linux_atspi {
namespace {

using Clock = std::chrono::steady_clock;

// Requests in flight per connection: enough to keep the other program busy (a walk of 2,500
// elements took about a fifth less with 1,024 than with 128), few enough that the last one is
// answered well within its time-out (a toolkit answers a thousand in tens of milliseconds).
constexpr std::size_t kInFlight = 1024;
// An exchange this large with a program that has its own socket goes over several connections
// to it at once.
constexpr std::size_t kWideningCalls = 128;
// Four connections took a cold walk of 2,500 elements (GTK 3) from about 830 to 520 ms. Eight
// took a further tenth off it (measured with the two alternating in one process, as the machine's
// speed drifts between runs); sixteen no more than eight, as each answer's own cost then dominates.
constexpr std::size_t kLanes = 8;
// A caller's deadline this close to a request's own time-out is that time-out.
constexpr auto kGrace = std::chrono::milliseconds(20);
// How long a program that let a request time out is not waited for again.
constexpr auto kUnansweringFor = std::chrono::milliseconds(2500);

constexpr const char* kRoot = "/org/a11y/atspi/accessible/root";

std::atomic<std::uint64_t> exchanges{0};
std::atomic<std::uint64_t> requests{0};

bool append(DBusMessage* message, const std::vector<DbusArg>& args) {
  DBusMessageIter iter;
  dbus_message_iter_init_append(message, &iter);
  for (const auto& arg : args) {
    bool ok = std::visit(
        [&](const auto& value) -> bool {
          using T = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<T, std::string>) {
            const char* text = value.c_str();
            return dbus_message_iter_append_basic(&iter, DBUS_TYPE_STRING, &text);
          } else if constexpr (std::is_same_v<T, std::uint32_t>) {
            dbus_uint32_t number = value;
            return dbus_message_iter_append_basic(&iter, DBUS_TYPE_UINT32, &number);
          } else {
            dbus_int32_t number = value;
            return dbus_message_iter_append_basic(&iter, DBUS_TYPE_INT32, &number);
          }
        },
        arg);
    if (!ok) return false;
  }
  return true;
}

// Only local sockets: the address comes from the other program.
bool local_address(std::string_view address) {
  return address.starts_with("unix:path=") || address.starts_with("unix:abstract=");
}

}  // namespace

std::uint64_t atspi_exchanges() {
  return exchanges.load(std::memory_order_relaxed);
}

std::uint64_t atspi_requests() {
  return requests.load(std::memory_order_relaxed);
}

struct AtspiTransport::Peer {
  // The first lane is the connection the program was found on; a direct peer may add more.
  std::vector<DBusConnection*> lanes;
  bool direct = false;  // connections of our own to the program, closed with the peer
  std::string address;  // the program's own socket, for more lanes

  ~Peer() {
    if (!direct) return;
    for (DBusConnection* lane : lanes) {
      dbus_connection_close(lane);
      dbus_connection_unref(lane);
    }
  }

  // Opens lanes up to `count` (each a connection of its own to the program): a toolkit that
  // answers one request per turn of its main loop and connection (libdbus in GLib's loop, as
  // the desktop's accessibility bridge runs it) answers several per turn over several lanes.
  void widen(std::size_t count) {
    if (!direct) return;
    while (lanes.size() < count) {
      DBusError error;
      dbus_error_init(&error);
      DBusConnection* lane = dbus_connection_open_private(address.c_str(), &error);
      if (lane == nullptr) {
        dbus_error_free(&error);
        return;
      }
      dbus_connection_set_exit_on_disconnect(lane, FALSE);
      lanes.push_back(lane);
    }
  }
};

std::unique_ptr<AtspiTransport> AtspiTransport::connect(const std::string& address) {
  dbus_threads_init_default();
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* bus = dbus_connection_open_private(address.c_str(), &error);
  if (bus == nullptr) {
    core::log("ax", "cannot connect to the accessibility bus: {}", error.message);
    dbus_error_free(&error);
    return nullptr;
  }
  dbus_connection_set_exit_on_disconnect(bus, FALSE);
  if (!dbus_bus_register(bus, &error)) {
    core::log("ax", "cannot join the accessibility bus: {}", error.message);
    dbus_error_free(&error);
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
    return nullptr;
  }
  return std::unique_ptr<AtspiTransport>(new AtspiTransport(bus));
}

AtspiTransport::AtspiTransport(DBusConnection* bus)
    : bus_(bus), bus_peer_(std::make_unique<Peer>()) {
  bus_peer_->lanes.push_back(bus_);
}

AtspiTransport::~AtspiTransport() {
  peers_.clear();
  bus_peer_.reset();
  dbus_connection_close(bus_);
  dbus_connection_unref(bus_);
}

AtspiTransport::Peer& AtspiTransport::peer_for(const std::string& owner,
                                               std::chrono::milliseconds timeout) {
  Peer& bus_peer = *bus_peer_;
  // Well-known names (the registry, the bus itself) live on the bus.
  if (!owner.starts_with(':')) return bus_peer;
  if (auto found = peers_.find(owner); found != peers_.end()) return *found->second;

  // The program's own socket, as the accessibility library of the desktop connects to it.
  DbusCall ask{owner, kRoot, "org.a11y.atspi.Application", "GetApplicationBusAddress", {}};
  std::vector<DbusReply> replies(1);
  std::size_t index = 0;
  run(bus_peer, std::span(&ask, 1), std::span(&index, 1), replies, timeout, Clock::now() + timeout);
  auto peer = std::make_unique<Peer>();
  if (replies[0].status == DbusReply::Status::timed_out) return bus_peer;  // ask again later
  const char* address = nullptr;
  if (replies[0].message &&
      dbus_message_get_args(replies[0].message.get(), nullptr, DBUS_TYPE_STRING, &address,
                            DBUS_TYPE_INVALID) &&
      address && local_address(address)) {
    DBusError error;
    dbus_error_init(&error);
    if (DBusConnection* direct = dbus_connection_open_private(address, &error)) {
      dbus_connection_set_exit_on_disconnect(direct, FALSE);
      peer->lanes.push_back(direct);
      peer->direct = true;
      peer->address = address;
    } else {
      dbus_error_free(&error);
    }
  }
  if (peer->lanes.empty()) peer->lanes.push_back(bus_);
  return *peers_.emplace(owner, std::move(peer)).first->second;
}

std::vector<DbusReply> AtspiTransport::exchange(std::span<const DbusCall> calls,
                                                std::chrono::milliseconds timeout,
                                                std::chrono::milliseconds within) {
  std::vector<DbusReply> replies(calls.size());
  if (!calls.empty()) exchanges.fetch_add(1, std::memory_order_relaxed);
  requests.fetch_add(calls.size(), std::memory_order_relaxed);
  auto deadline = Clock::now() + within;
  // Group the calls by program, keeping their order within each.
  std::vector<std::pair<std::string, std::vector<std::size_t>>> groups;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    auto group = std::find_if(groups.begin(), groups.end(),
                              [&](const auto& g) { return g.first == calls[i].owner; });
    if (group == groups.end()) {
      groups.emplace_back(calls[i].owner, std::vector<std::size_t>{});
      group = std::prev(groups.end());
    }
    group->second.push_back(i);
  }
  for (auto& [owner, indices] : groups) {
    auto quiet = unanswering_.find(owner);
    if (quiet != unanswering_.end()) {
      if (Clock::now() < quiet->second) {
        for (std::size_t i : indices)
          replies[i].status = DbusReply::Status::timed_out;
        continue;
      }
      unanswering_.erase(quiet);
    }
    if (owner.empty()) {
      for (std::size_t i : indices)
        replies[i].status = DbusReply::Status::failed;
      continue;
    }
    if (Clock::now() >= deadline) break;
    Peer& peer = peer_for(owner, timeout);
    if (unanswering_.contains(owner)) {
      for (std::size_t i : indices)
        replies[i].status = DbusReply::Status::timed_out;
      continue;
    }
    run(peer, calls, indices, replies, timeout, deadline);
  }
  return replies;
}

std::size_t AtspiTransport::open_lanes(const std::string& owner,
                                       std::chrono::milliseconds timeout) {
  if (!owner.starts_with(':') || unanswering_.contains(owner)) return 0;
  Peer& peer = peer_for(owner, timeout);
  // It did not say where its socket is in time: hung or far too busy, as when a request times
  // out.
  if (!peers_.contains(owner)) {
    unanswering_[owner] = Clock::now() + kUnansweringFor;
    return 0;
  }
  peer.widen(kLanes);
  return peer.lanes.size();
}

void AtspiTransport::run(Peer& peer, std::span<const DbusCall> calls,
                         std::span<const std::size_t> indices, std::vector<DbusReply>& replies,
                         std::chrono::milliseconds timeout, Clock::time_point deadline) {
  using Status = DbusReply::Status;
  struct Flight {
    std::size_t index;
    Clock::time_point expires;
    bool own_time_out;  // it expires at its own time-out, not at the caller's deadline
  };
  if (indices.size() >= kWideningCalls) peer.widen(kLanes);
  const std::vector<DBusConnection*> lanes = peer.lanes;
  std::deque<Flight> flights;  // in the order they went out
  // Serials count per connection: one map per lane.
  std::vector<std::unordered_map<dbus_uint32_t, std::size_t>> by_serial(lanes.size());
  std::vector<pollfd> polls(lanes.size());
  std::size_t next = 0;
  const std::string& owner = calls[indices.front()].owner;
  auto settle_rest = [&](Status status) {
    for (const auto& flight : flights)
      if (replies[flight.index].status == Status::not_asked) replies[flight.index].status = status;
    if (status != Status::not_asked)
      for (; next < indices.size(); ++next)
        replies[indices[next]].status = status;
    flights.clear();
  };

  while (true) {
    while (next < indices.size() && flights.size() < kInFlight) {
      auto now = Clock::now();
      if (now >= deadline) break;
      const std::size_t lane = next % lanes.size();
      std::size_t index = indices[next++];
      const DbusCall& call = calls[index];
      DBusMessage* message =
          dbus_message_new_method_call(peer.direct ? nullptr : call.owner.c_str(),
                                       call.path.c_str(), call.interface, call.member);
      dbus_uint32_t serial = 0;
      bool sent = message != nullptr && append(message, call.args) &&
                  dbus_connection_send(lanes[lane], message, &serial);
      if (message) dbus_message_unref(message);
      if (!sent) {
        replies[index].status = Status::failed;
        continue;
      }
      by_serial[lane][serial] = index;
      flights.push_back(
          Flight{index, std::min(now + timeout, deadline), now + timeout <= deadline + kGrace});
    }

    bool remains = false;
    for (std::size_t lane = 0; lane < lanes.size(); ++lane) {
      while (DBusMessage* message = dbus_connection_pop_message(lanes[lane])) {
        DbusMessagePtr owned(message);
        int type = dbus_message_get_type(message);
        if (type != DBUS_MESSAGE_TYPE_METHOD_RETURN && type != DBUS_MESSAGE_TYPE_ERROR) continue;
        auto& serials = by_serial[lane];
        auto found = serials.find(dbus_message_get_reply_serial(message));
        if (found == serials.end()) continue;  // a late answer to an earlier exchange
        DbusReply& reply = replies[found->second];
        serials.erase(found);
        if (type == DBUS_MESSAGE_TYPE_ERROR) {
          reply.status = Status::failed;
          if (const char* name = dbus_message_get_error_name(message)) reply.error = name;
        } else {
          reply.status = Status::answered;
          reply.message = std::move(owned);
        }
      }
    }
    while (!flights.empty() && replies[flights.front().index].status != Status::not_asked)
      flights.pop_front();
    if (flights.empty()) {
      if (next >= indices.size() || Clock::now() >= deadline) return;
      continue;
    }

    if (std::any_of(lanes.begin(), lanes.end(),
                    [](DBusConnection* lane) { return !dbus_connection_get_is_connected(lane); })) {
      settle_rest(Status::failed);
      if (peer.direct) peers_.erase(owner);  // the program went away; `peer` is gone too
      return;
    }
    auto now = Clock::now();
    if (now >= flights.front().expires) {
      if (!flights.front().own_time_out) {
        settle_rest(Status::not_asked);
        return;
      }
      // The program did not answer in time: it is hung or far too busy.
      unanswering_[owner] = now + kUnansweringFor;
      settle_rest(Status::timed_out);
      return;
    }
    int wait_ms = 0;
    for (DBusConnection* lane : lanes)
      remains = remains || dbus_connection_get_dispatch_status(lane) == DBUS_DISPATCH_DATA_REMAINS;
    if (!remains) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(flights.front().expires - now);
      wait_ms = static_cast<int>(std::max<std::int64_t>(1, left.count()));
    }
    if (lanes.size() == 1) {
      dbus_connection_read_write(lanes.front(), wait_ms);
      continue;
    }
    // Several lanes: wait for any of them, then read and write on each that is ready.
    for (std::size_t lane = 0; lane < lanes.size(); ++lane) {
      int fd = -1;
      dbus_connection_get_unix_fd(lanes[lane], &fd);
      polls[lane] =
          pollfd{fd,
                 static_cast<short>(
                     POLLIN | (dbus_connection_has_messages_to_send(lanes[lane]) ? POLLOUT : 0)),
                 0};
    }
    if (wait_ms > 0) ::poll(polls.data(), polls.size(), wait_ms);
    for (std::size_t lane = 0; lane < lanes.size(); ++lane) {
      if (wait_ms == 0 || polls[lane].revents != 0) dbus_connection_read_write(lanes[lane], 0);
    }
  }
}

}  // namespace linux_atspi
