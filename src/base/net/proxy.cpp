/*
 * Reads the proxy variables of the environment and decides, per target, whether a proxy is used.
 * from_environment parses the addresses and splits the bypass list into trimmed, lower-case
 * entries; for_target brings the host into the same form before comparing them. An address that
 * cannot be used is logged and then treated as if no proxy were set.
 */
#include "net/proxy.h"

#include <boost/asio/ip/address.hpp>
#include <boost/url/parse.hpp>

#include <cstdlib>

#include "core/codec.h"
#include "core/log.h"

namespace net {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF.
  for (auto& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string trim(std::string_view text) {
  const auto begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  const auto end = text.find_last_not_of(" \t");
  return std::string(text.substr(begin, end - begin + 1));
}

// The first of the lower-case and the upper-case name that is set and not empty.
std::optional<std::string> variable(const char* lower_name, const char* upper_name) {
  for (const char* name : {lower_name, upper_name}) {
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0') return value;
  }
  return std::nullopt;
}

std::optional<ProxyServer> proxy_from(const char* lower_name, const char* upper_name) {
  // A lower-case variable that is set but unusable does not fall back to the upper-case one.
  auto value = variable(lower_name, upper_name);
  if (!value) return std::nullopt;
  std::string why;
  auto proxy = parse_proxy_address(*value, &why);
  if (!proxy) core::log("net", "{} is not used: {}", upper_name, why);
  return proxy;
}

// Whether one NO_PROXY entry covers host:port.
bool covers(std::string_view entry, std::string_view host, std::string_view port) {
  if (entry == "*") return true;
  std::string_view name = entry;
  // "[::1]:8080", "host:8080"; a bare IPv6 address has more than one colon and no port.
  if (name.starts_with('[')) {
    const auto close = name.find(']');
    if (close == std::string_view::npos) return false;
    // For "[::1]:8080" the bracket closes at 4, the port starts at 6 and the name becomes "::1".
    // Without a port the entry covers every port.
    if (close + 1 < name.size()) {
      if (name[close + 1] != ':' || name.substr(close + 2) != port) return false;
    }
    name = name.substr(1, close - 1);
  } else if (const auto colon = name.rfind(':');
             colon != std::string_view::npos && name.find(':') == colon) {
    if (name.substr(colon + 1) != port) return false;
    name = name.substr(0, colon);
  }
  if (name.starts_with('.')) name.remove_prefix(1);
  // Entries such as "." or ":443" have no name left and cover nothing.
  if (name.empty()) return false;
  if (host == name) return true;
  // Only whole labels count: for "example.com", "api.example.com" has a dot at 15 - 11 - 1 = 3 and
  // matches, while "badexample.com" has a "d" at 2 and does not. The size test keeps that index
  // from wrapping below zero.
  return host.size() > name.size() && host.ends_with(name) &&
         host[host.size() - name.size() - 1] == '.';
}

}  // namespace

bool is_loopback_host(std::string_view host) {
  std::string name = lower(host);
  if (name.ends_with('.')) name.pop_back();
  if (name == "localhost") return true;
  boost::system::error_code ec;
  // Only parses literal addresses; a name is not resolved, so any name but localhost gives false.
  const auto address = boost::asio::ip::make_address(name, ec);
  if (ec) return false;
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6())
        .is_loopback();
  }
  return address.is_loopback();
}

// On failure the reason is written through why without a null test, so callers must pass a valid
// pointer; on success it is left alone.
std::optional<ProxyServer> parse_proxy_address(std::string_view address, std::string* why) {
  std::string text = trim(address);
  // "proxy:3128" is common shorthand for an http:// proxy.
  if (text.find("://") == std::string::npos) text = "http://" + text;
  // The result is a view into text, so the parts kept are copied into strings below.
  auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) {
    *why = parsed.error().message();
    return std::nullopt;
  }
  if (lower(parsed->scheme()) != "http") {
    *why = "only http:// proxies are supported";
    return std::nullopt;
  }
  if (parsed->encoded_host().empty()) {
    *why = "no host";
    return std::nullopt;
  }
  ProxyServer proxy;
  // host() would keep the brackets of an IPv6 address; host_address() gives "::1" for "[::1]".
  proxy.host = parsed->host_type() == boost::urls::host_type::ipv6
                   ? std::string(parsed->host_address())
                   : std::string(parsed->host());
  proxy.port = parsed->has_port() && !parsed->port().empty() ? std::string(parsed->port()) : "80";
  if (parsed->has_userinfo()) {
    // user() and password() undo percent-encoding, so "a%40b" is encoded as "a@b". A missing
    // password leaves "user:" with nothing after the colon.
    proxy.authorization = "Basic " + core::base64_encode(std::string(parsed->user()) + ":" +
                                                         std::string(parsed->password()));
  }
  return proxy;
}

ProxySettings ProxySettings::from_environment() {
  ProxySettings settings;
  settings.https = proxy_from("https_proxy", "HTTPS_PROXY");
  settings.http = proxy_from("http_proxy", "HTTP_PROXY");
  if (auto bypass = variable("no_proxy", "NO_PROXY")) {
    std::string_view rest = *bypass;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      // Without a further comma the count is npos and takes all that is left. "A.com, ,b" gives
      // "a.com" and "b"; the blank entry is dropped.
      auto entry = lower(trim(rest.substr(0, comma)));
      if (!entry.empty()) settings.bypass.push_back(std::move(entry));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }
  return settings;
}

std::optional<ProxyServer> ProxySettings::for_target(bool tls, std::string_view host,
                                                     std::string_view port) const {
  const auto& proxy = tls ? https : http;
  // Loopback targets go direct whatever the bypass list says.
  if (!proxy || is_loopback_host(host)) return std::nullopt;
  std::string name = lower(host);
  if (name.ends_with('.')) name.pop_back();
  for (const auto& entry : bypass) {
    if (covers(entry, name, port)) return std::nullopt;
  }
  return proxy;
}

}  // namespace net
