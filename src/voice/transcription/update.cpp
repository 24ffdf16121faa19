/*
 * Folds transcript updates into committed text plus one replaceable partial, and joins text pieces
 * with a single space.
 */
#include "transcription/update.h"

namespace transcription {

std::string_view provider_name(Provider provider) {
  return provider == Provider::MarrowlightLive ? "MarrowlightLive" : "Soniox";
}

void TranscriptBuffer::apply(const TranscriptUpdate& update) {
  if (update.kind == TranscriptUpdate::Kind::Final) {
    committed = joined(committed, update.text);
    // The final segment replaces the partial, whose words would otherwise appear twice once the
    // two are joined.
    partial.clear();
  } else {
    partial = update.text;
  }
}

std::string joined(std::string_view a, std::string_view b) {
  if (b.empty()) return std::string(a);
  if (a.empty()) return std::string(b);
  std::string out;
  out.reserve(a.size() + 1 + b.size());
  out.append(a).append(" ").append(b);
  return out;
}

}  // namespace transcription
