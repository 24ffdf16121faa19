// The map between the model's element references ("e1", "e2", ...) and a driver's element keys.
//
// Numbering belongs to one snapshot key: observing the same target again keeps every reference
// and continues the numbering; observing another target starts again at "e1" and no earlier
// reference resolves any more. The registry has no lock; its driver serialises access.
#pragma once

#include <charconv>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "core/text.h"

namespace ui_snapshot {

// The error every driver gives for a reference that does not resolve.
inline std::string unknown_ref_message(std::string_view ref) {
  return "unknown ref " + std::string(ref) + "; take a fresh ui_snapshot and use a ref from it";
}

// The number a reference text names: white space trimmed, leading "@" and then leading "e"
// dropped, an optional "+", then decimal digits. Zero or nothing when it names no number.
inline std::size_t reference_number(std::string_view ref) {
  std::string_view rest = core::trim(ref);
  while (!rest.empty() && rest.front() == '@')
    rest.remove_prefix(1);
  while (!rest.empty() && rest.front() == 'e')
    rest.remove_prefix(1);
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty()) return 0;
  std::size_t number = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
  if (ec != std::errc{} || end != rest.data() + rest.size()) return 0;
  return number;
}

// K is the driver's element key: an accessibility element handle (hashed and compared by the
// platform) or a DOM node id. Copies of K are the registry's own retained references.
template <class K, class Hash = std::hash<K>, class Eq = std::equal_to<K>>
class RefRegistry {
 public:
  // Starts an observation of the target named `key`. A different key than the current one
  // ends the old numbering and releases every element held.
  void begin(std::string_view key) {
    if (key == key_) return;
    key_ = std::string(key);
    index_.clear();
    keys_.clear();
  }

  // The element's reference, handing out the next number to an element not seen under the
  // current key.
  std::string assign(const K& element) {
    if (!index_.empty()) {
      auto found = index_.find(element);
      if (found != index_.end()) return "e" + std::to_string(found->second);
    }
    keys_.push_back(element);
    index_.emplace(element, keys_.size());
    return "e" + std::to_string(keys_.size());
  }

  // The element a reference names under the current numbering, or the unknown-ref error quoting
  // `ref` exactly as passed.
  core::Result<K> require(std::string_view ref) const {
    std::size_t number = reference_number(ref);
    if (number == 0 || number > keys_.size()) return core::fail(unknown_ref_message(ref));
    return keys_[number - 1];
  }

  // The snapshot key the current numbering was assigned for. An action resolves its references
  // against this numbering, so a caller that knows which target an action is meant for can
  // refuse it when the key names another target.
  const std::string& key() const { return key_; }
  std::size_t size() const { return keys_.size(); }

 private:
  std::string key_;
  std::vector<K> keys_;
  std::unordered_map<K, std::size_t, Hash, Eq> index_;
};

}  // namespace ui_snapshot
