// What a speech service reports to its caller, and which service carried a transcription.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace transcription {

struct TranscriptUpdate {
  enum class Kind { Partial, Final };
  Kind kind = Kind::Partial;
  // Trimmed; a Partial replaces the previous one and may be empty, a Final is never empty.
  std::string text;
  bool operator==(const TranscriptUpdate&) const = default;
};

using OnUpdate = std::function<void(const TranscriptUpdate&)>;

enum class Provider { MarrowlightLive, Soniox };

// "MarrowlightLive" or "Soniox".
std::string_view provider_name(Provider provider);

// The caller-side accumulator: every final segment so far, and the latest partial.
struct TranscriptBuffer {
  std::string committed;
  std::string partial;

  void apply(const TranscriptUpdate& update);
};

// a, b, or "a b" when both are non-empty.
std::string joined(std::string_view a, std::string_view b);

}  // namespace transcription
