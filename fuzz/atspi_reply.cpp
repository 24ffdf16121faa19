// The replies of the programs on the accessibility bus, as the snapshot reads them. The input is a
// D-Bus type signature, a NUL, then the body in the little-endian wire format; the harness wraps
// them in a method return message, which libdbus checks as it would a received one, and hands it
// to every reader. Whatever the types, a reader may give nothing but must not crash or abort.
#include <dbus/dbus.h>

#include <cstdint>
#include <string>

#include "harness.h"
#include "linux_atspi/atspi_replies.h"

namespace {

void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    out += static_cast<char>((value >> (8 * i)) & 0xff);
}

void align(std::string& out, std::size_t to) {
  while (out.size() % to != 0)
    out += '\0';
}

// A method return (reply serial 1) with the signature and body, in the wire format.
std::string wire_message(std::string_view signature, std::string_view body) {
  std::string out = {'l', 2, 0, 1};
  put_u32(out, static_cast<std::uint32_t>(body.size()));
  put_u32(out, 1);  // serial
  const std::size_t fields_size_at = out.size();
  put_u32(out, 0);
  const std::size_t fields_start = out.size();
  out += {5, 1, 'u', 0};  // REPLY_SERIAL, a uint32
  put_u32(out, 1);
  if (!signature.empty()) {
    align(out, 8);
    out += {8, 1, 'g', 0};  // SIGNATURE, a signature
    out += static_cast<char>(signature.size());
    out += signature;
    out += '\0';
  }
  const auto fields_size = static_cast<std::uint32_t>(out.size() - fields_start);
  for (int i = 0; i < 4; ++i)
    out[fields_size_at + i] = static_cast<char>((fields_size >> (8 * i)) & 0xff);
  align(out, 8);
  out += body;
  return out;
}

}  // namespace

int main() {
  return fuzz::run_inputs([](std::string_view input) {
    const auto nul = input.find('\0');
    if (nul == std::string_view::npos || nul > 255) return;
    const std::string wire = wire_message(input.substr(0, nul), input.substr(nul + 1));
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* message =
        dbus_message_demarshal(wire.data(), static_cast<int>(wire.size()), &error);
    dbus_error_free(&error);
    if (message == nullptr) return;
    linux_atspi::DbusReply reply;
    reply.status = linux_atspi::DbusReply::Status::answered;
    reply.message.reset(message);
    (void)linux_atspi::references_of(reply);
    (void)linux_atspi::number_of(reply);
    (void)linux_atspi::text_of(reply);
    (void)linux_atspi::states_of(reply);
    (void)linux_atspi::text_map_of(reply);
    (void)linux_atspi::double_of(reply);
    (void)linux_atspi::action_names_of(reply);
    linux_atspi::Facts facts;
    linux_atspi::read_properties(reply, facts);
    linux_atspi::read_extents(reply, facts);
    linux_atspi::read_relations(reply, facts);
  });
}
