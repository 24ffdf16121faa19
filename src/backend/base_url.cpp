/*
 * Chooses the backend address from the environment or falls back to the default. The configured
 * text is trimmed, stripped of trailing slashes and then refused if it uses plain http to a host
 * other than this machine.
 */
#include "backend/base_url.h"

#include <boost/url/parse.hpp>

#include <cstdlib>

#include "core/log.h"
#include "core/text.h"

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

// A text that does not parse counts as not loopback, so a malformed http address falls back to the
// default.
bool is_loopback_url(std::string_view url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed || !parsed->has_authority()) return false;
  switch (parsed->host_type()) {
    case boost::urls::host_type::ipv4:
      return parsed->host_ipv4_address().to_bytes()[0] == 127;
    case boost::urls::host_type::ipv6:
      return parsed->host_ipv6_address().is_loopback();
    case boost::urls::host_type::name:
      return core::to_lower(parsed->encoded_host()) == "localhost";
    default:
      return false;
  }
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
