#include "backend/base_url.h"

#include <boost/url/parse.hpp>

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

}  // namespace

std::string resolve_base_url(std::optional<std::string_view> configured) {
  if (!configured || !core::is_valid_utf8(*configured)) return std::string(kDefaultApiUrl);
  std::string_view value = core::trim(*configured);
  while (!value.empty() && value.back() == '/')
    value.remove_suffix(1);
  if (value.empty()) return std::string(kDefaultApiUrl);
  if (starts_with_http_scheme(value) && !is_loopback_url(value)) {
    core::log("backend", "{} uses plain http for a host that is not loopback; using {}",
              kApiUrlVariable, kDefaultApiUrl);
    return std::string(kDefaultApiUrl);
  }
  return std::string(value);
}

std::string base_url_from_environment() {
  const char* value = std::getenv(kApiUrlVariable);
  return resolve_base_url(value ? std::optional<std::string_view>(value) : std::nullopt);
}

}  // namespace backend
