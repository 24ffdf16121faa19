/*
 * Splits a chord at its plus signs into modifier bits and a key, then sends it to a tab as two
 * DevTools key events. The parse decides up front whether the key types text, and that choice
 * picks the type of the key-down event. The key-up repeats the modifiers, key and code but carries
 * no text. Nothing is kept between calls.
 */
#include "browser/key_chord.h"

#include <map>

#include "browser/browser_client.h"
#include "core/text.h"

namespace browser {

namespace {

// An unknown word gives 0, so OR-ing it into the modifiers changes nothing and the parse goes on.
std::int64_t modifier_bit(std::string_view word) {
  const std::string lower = core::to_lower(word);
  if (lower == "alt" || lower == "option") return kAltBit;
  if (lower == "ctrl" || lower == "control" || lower == "cmd" || lower == "command")
    return kCtrlBit;
  if (lower == "meta") return kMetaBit;
  if (lower == "shift") return kShiftBit;
  return 0;
}

std::optional<std::int64_t> virtual_key_code(const std::string& key) {
  static const std::map<std::string, std::int64_t, std::less<>> named = {
      {"Enter", 13},     {"Escape", 27},  {" ", 32},          {"Tab", 9},       {"Backspace", 8},
      {"Delete", 46},    {"Home", 36},    {"End", 35},        {"PageUp", 33},   {"PageDown", 34},
      {"ArrowLeft", 37}, {"ArrowUp", 38}, {"ArrowRight", 39}, {"ArrowDown", 40}};
  if (auto it = named.find(key); it != named.end()) return it->second;
  if (key.size() == 1) {
    const char c = key[0];
    // Key codes for letters are those of the capitals: 'a' gives 97 - 97 + 65 = 65, the same as
    // 'A'.
    if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return c;
  }
  return std::nullopt;
}

// True when `text` is exactly one Unicode scalar in UTF-8.
bool one_scalar(std::string_view text) {
  if (text.empty()) return false;
  const auto lead = static_cast<unsigned char>(text[0]);
  // The lead byte tells the length; a continuation byte (0x80 to 0xBF) gives 0, which never
  // matches because the text isn't empty here.
  std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  return length == text.size();
}

}  // namespace

KeyChord KeyChord::parse(std::string_view chord) {
  KeyChord out;
  std::string_view rest = chord;
  std::string_view key_text = chord;
  for (std::size_t plus = rest.find('+'); plus != std::string_view::npos; plus = rest.find('+')) {
    out.modifiers |= modifier_bit(rest.substr(0, plus));
    rest.remove_prefix(plus + 1);
  }
  // What follows the last plus is the key: "ctrl+shift+a" leaves "a", with modifiers 2 | 8 = 10.
  key_text = rest;
  std::string key(key_text);
  if (key == "Esc") key = "Escape";
  if (key == "Return") key = "Enter";
  if (key == "Space") key = " ";
  // Shift alone still types; with Alt, Control or Meta held the key is a shortcut and has no text,
  // so "ctrl+a" goes out as rawKeyDown with code 65.
  const bool may_type = (out.modifiers & (kAltBit | kCtrlBit | kMetaBit)) == 0;
  if (may_type) {
    if (key == "Enter")
      out.text = "\r";
    else if (one_scalar(key))
      out.text = key;
  }
  out.code = virtual_key_code(key);
  out.key = std::move(key);
  return out;
}

boost::asio::awaitable<std::expected<void, std::string>> press_key_on(BrowserClient& client,
                                                                      std::string target_id,
                                                                      std::string chord) {
  const KeyChord parsed = KeyChord::parse(chord);
  core::Json down = {{"type", parsed.text ? "keyDown" : "rawKeyDown"},
                     {"modifiers", parsed.modifiers},
                     {"key", parsed.key}};
  if (parsed.code) down["windowsVirtualKeyCode"] = *parsed.code;
  if (parsed.text) down["text"] = *parsed.text;
  auto pressing = client.page_call(target_id, "Input.dispatchKeyEvent", std::move(down));
  auto pressed = co_await std::move(pressing);
  if (!pressed) co_return std::unexpected(pressed.error().display());
  core::Json up = {{"type", "keyUp"}, {"modifiers", parsed.modifiers}, {"key", parsed.key}};
  if (parsed.code) up["windowsVirtualKeyCode"] = *parsed.code;
  auto releasing = client.page_call(target_id, "Input.dispatchKeyEvent", std::move(up));
  auto released = co_await std::move(releasing);
  if (!released) co_return std::unexpected(released.error().display());
  co_return std::expected<void, std::string>();
}

}  // namespace browser
