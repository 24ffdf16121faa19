/*
 * Compares header names without regard to ASCII case and searches the fields in order, so a lookup
 * gives the first match.
 */
#include "net/http_types.h"

#include <algorithm>

namespace net {

bool iequals(std::string_view a, std::string_view b) {
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

void Headers::set(std::string name, std::string value) {
  // Removing first drops every field of that name, and it must come before the move empties
  // `name`.
  remove(name);
  add(std::move(name), std::move(value));
}

void Headers::remove(std::string_view name) {
  std::erase_if(fields_, [&](const auto& field) { return iequals(field.first, name); });
}

std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const auto& [key, value] : fields_) {
    // The view points into the stored field, so changing the headers can invalidate it.
    if (iequals(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

}  // namespace net
