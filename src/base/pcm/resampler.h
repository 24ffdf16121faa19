// Microphone audio as the speech service wants it: mono, 16 kHz, signed 16-bit.
//
// The resampler is a windowed sinc (Hann window, 32 taps, cutoff 0.92 of the lower Nyquist rate)
// whose arithmetic is fixed to the last operation: every sample the speech service hears follows
// from it, so a change of order or rounding is a change of behaviour.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace pcm {

inline constexpr std::uint32_t kTargetRate = 16000;

// One piece of captured audio: mono, 16000 samples per second, signed 16-bit, in time order.
using Chunk = std::vector<std::int16_t>;

// Clamps to [-1, 1], scales by 32767, rounds halves away from zero; NaN gives 0.
std::int16_t to_s16(double v);

// Interleaved frames of `channels` samples to one sample per frame: the float sum of the frame
// (from -0.0, left to right) divided by `channels`. A shorter last frame still yields one sample
// and is still divided by `channels`. One channel passes unchanged.
std::vector<float> mix_to_mono(std::span<const float> interleaved, std::uint16_t channels);

class Resampler {
 public:
  explicit Resampler(std::uint32_t source_rate);

  // Resamples `input` (mono, at the source rate) to 16 kHz, continuing where the previous call
  // stopped. Input after the last output centre waits for the next call.
  std::vector<std::int16_t> push(std::span<const float> input);

  // For tests: the unconsumed history and the read position within it.
  std::size_t buffered() const { return buffer_.size(); }
  double position() const { return position_; }

 private:
  std::vector<float> buffer_;
  double position_;
  std::uint32_t source_rate_;
};

}  // namespace pcm
