/*
 * Matches header names without regard to case and refuses fields that would break the message they
 * are sent in. Lookup, removal and replacement all compare through iequals, so they agree on which
 * names are the same.
 */
#include "net/http_types.h"

#include <algorithm>

namespace net {

bool iequals(std::string_view a, std::string_view b) {
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
  // The size test comes first because std::equal walks b for as many characters as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

std::optional<std::string> header_problem(std::string_view name, std::string_view value) {
  const auto is_token_char = [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
  };
  if (name.empty() || !std::all_of(name.begin(), name.end(), is_token_char)) {
    // A name with a line break in it must not reach the log whole either.
    if (name.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
      return std::string("a field name holds CR, LF or NUL");
    return "the field name `" + std::string(name) + "` is not a token";
  }
  // The length 3 is given because a plain literal would end at its NUL. The name has passed the
  // token test by now, so it can be quoted whole.
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
    return "the value of `" + std::string(name) + "` holds CR, LF or NUL";
  return std::nullopt;
}

std::optional<std::string> header_problem(const Headers& headers) {
  for (const auto& [name, value] : headers.fields()) {
    if (auto problem = header_problem(name, value)) return problem;
  }
  return std::nullopt;
}

void Headers::set(std::string name, std::string value) {
  // Runs while name still holds its text; the new field then goes to the end of the list.
  remove(name);
  add(std::move(name), std::move(value));
}

void Headers::remove(std::string_view name) {
  std::erase_if(fields_, [&](const auto& field) { return iequals(field.first, name); });
}

// The view points into the stored value, so it must not be used after the list changes or is
// destroyed.
std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const auto& [key, value] : fields_) {
    if (iequals(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

}  // namespace net
