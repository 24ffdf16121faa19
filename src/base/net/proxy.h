// The outbound proxy, as the environment names it: HTTPS_PROXY for https:// and wss://,
// HTTP_PROXY for http:// and ws:// (either spelled in lower case too; the lower case wins, as in
// curl), and NO_PROXY for the hosts reached directly. Connections to a loopback host
// (`is_loopback_host`) never go through a proxy, whatever NO_PROXY says, so the sign-in callback,
// DevTools and a plain-http backend on this computer stay local. Only http:// proxies are
// understood; each connection through one is a CONNECT tunnel, TLS included.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace net {

struct ProxyServer {
  std::string host;  // without brackets for IPv6
  std::string port;
  // "Basic ..." when the proxy address carries a user name; empty otherwise.
  std::string authorization;
  bool operator==(const ProxyServer&) const = default;
};

struct ProxySettings {
  std::optional<ProxyServer> https;  // for https:// and wss://
  std::optional<ProxyServer> http;   // for http:// and ws://
  // NO_PROXY's entries, lower case: "*", a host, a domain (".example.com" or "example.com",
  // which covers its subdomains), or either with ":port".
  std::vector<std::string> bypass;

  // Read from the process environment. A proxy address that cannot be used is left out with a
  // line in the log saying why.
  static ProxySettings from_environment();

  // The proxy for a connection to host:port (host without brackets), none for a direct one.
  std::optional<ProxyServer> for_target(bool tls, std::string_view host,
                                        std::string_view port) const;
};

// "http://user:secret@proxy.example:3128" and the like; none (with the reason) when unusable.
std::optional<ProxyServer> parse_proxy_address(std::string_view address, std::string* why);

// The one rule for "this computer", used both to allow plain http (nothing leaves the machine)
// and to never send a connection through a proxy: localhost (any case, with or without a final
// dot), every IPv4 address of 127.0.0.0/8 in dotted-quad form, ::1 (in any IPv6 spelling) and
// the IPv4-mapped form of a 127.0.0.0/8 address. `host` is without brackets.
bool is_loopback_host(std::string_view host);

}  // namespace net
