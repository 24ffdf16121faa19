#include "backend/base_url.h"

#include <boost/url/parse.hpp>

#include <charconv>
#include <cstdint>
#include <cstdlib>

#include "core/log.h"
#include "core/text.h"
#include "net/proxy.h"

namespace backend {
namespace {

bool starts_with_http_scheme(std::string_view url) {
  constexpr std::string_view kScheme = "http:";
  if (url.size() < kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    const char c = url[i];
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != kScheme[i]) return false;
  }
  return true;
}

// The host as the network layer sees it: brackets off an IPv6 address, percent-escapes kept (a
// name with escapes is no loopback name).
bool is_loopback_url(std::string_view url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed || !parsed->has_authority()) return false;
  const auto type = parsed->host_type();
  if (type == boost::urls::host_type::ipv6) return net::is_loopback_host(parsed->host_address());
  if (type != boost::urls::host_type::ipv4 && type != boost::urls::host_type::name) return false;
  return net::is_loopback_host(parsed->encoded_host());
}

// Why the value cannot be the backend's address, or nothing when it can: an absolute http or https
// address with a host and no credentials in it. The value itself is not quoted (it may hold a
// password).
std::optional<std::string> address_problem(std::string_view url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return fmt::format("{} is not a web address", kApiUrlVariable);
  if (parsed->scheme_id() != boost::urls::scheme::http &&
      parsed->scheme_id() != boost::urls::scheme::https) {
    return fmt::format("{} is not an http or https address", kApiUrlVariable);
  }
  if (!parsed->has_authority() || parsed->encoded_host().empty())
    return fmt::format("{} names no host", kApiUrlVariable);
  if (parsed->has_userinfo())
    return fmt::format("{} holds credentials; the session's own token is the only one sent",
                       kApiUrlVariable);
  // The network layer would take the port modulo 65536 and send the token to whatever listens
  // there.
  if (parsed->has_port() && !parsed->port().empty()) {
    const std::string_view port = parsed->port();
    std::uint32_t number = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (error != std::errc() || end != port.data() + port.size() || number < 1 || number > 65535)
      return fmt::format("{} names a port outside 1 to 65535", kApiUrlVariable);
  }
  return std::nullopt;
}

// What the variable says: nothing (unset or empty), which means the built-in address, or its
// value trimmed and stripped of every trailing "/". A value that is not UTF-8 text, or that
// nothing is left of ("/", blanks), is no address: it is an error, never the built-in one.
std::expected<std::optional<std::string_view>, std::string> configured_value(
    std::optional<std::string_view> configured) {
  if (!configured || configured->empty()) return std::nullopt;
  if (!core::is_valid_utf8(*configured))
    return std::unexpected(fmt::format("{} is not UTF-8 text", kApiUrlVariable));
  std::string_view value = core::trim(*configured);
  while (!value.empty() && value.back() == '/')
    value.remove_suffix(1);
  if (value.empty())
    return std::unexpected(fmt::format("{} is not a web address", kApiUrlVariable));
  return value;
}

}  // namespace

std::expected<std::string, std::string> resolve_base_url(
    std::optional<std::string_view> configured) {
  const auto value = configured_value(configured);
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::string(kDefaultApiUrl);
  const std::string_view url = **value;
  if (auto problem = address_problem(url)) return std::unexpected(std::move(*problem));
  if (starts_with_http_scheme(url) && !is_loopback_url(url)) {
    core::log("backend", "{} uses plain http for a host that is not loopback; using {}",
              kApiUrlVariable, kDefaultApiUrl);
    return std::string(kDefaultApiUrl);
  }
  return std::string(url);
}

namespace {

std::optional<std::string_view> environment_value() {
  const char* value = std::getenv(kApiUrlVariable);
  return value ? std::optional<std::string_view>(value) : std::nullopt;
}

}  // namespace

std::expected<std::string, std::string> base_url_from_environment() {
  return resolve_base_url(environment_value());
}

std::expected<void, std::string> check_api_url_environment() {
  const auto configured = configured_value(environment_value());
  if (!configured) return std::unexpected(configured.error());
  if (!*configured) return {};
  if (auto problem = address_problem(**configured)) return std::unexpected(std::move(*problem));
  return {};
}

std::string session_base_url() {
  if (auto resolved = base_url_from_environment()) return std::move(*resolved);
  // Start-up refuses to go on with such a value; should a session still be made with it, its
  // requests fail on the address rather than carry the token to another one.
  const auto configured = configured_value(environment_value());
  if (configured && *configured) return std::string(**configured);
  return {};
}

}  // namespace backend
