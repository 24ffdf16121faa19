/*
 * Turns float audio into 16 kHz signed 16-bit samples: mix_to_mono folds channels, Resampler
 * filters and steps through the signal, and to_s16 converts each result. `push` keeps unconsumed
 * samples in buffer_ and the next output centre in position_, so each stream needs its own
 * Resampler and its calls in time order.
 */
#include "pcm/resampler.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace pcm {

namespace {
constexpr double kCutoff = 0.92;
// `push` repeats this width as literals (15, 16, 0.0625), so they must change together.
constexpr int kHalfWidth = 16;
constexpr double kScale = 32767.0;
}  // namespace

std::int16_t to_s16(double v) {
  // A NaN would pass through both clamps and make the integer cast undefined.
  if (std::isnan(v)) return 0;
  v = std::clamp(v, -1.0, 1.0);
  double rounded = std::round(v * kScale);  // halves away from zero
  return static_cast<std::int16_t>(std::clamp(rounded, -32768.0, 32767.0));
}

std::vector<float> mix_to_mono(std::span<const float> interleaved, std::uint16_t channels) {
  // Also catches 0, which would otherwise divide by zero.
  if (channels <= 1) return {interleaved.begin(), interleaved.end()};
  std::vector<float> mono;
  mono.reserve((interleaved.size() + channels - 1) / channels);
  const float divisor = static_cast<float>(channels);
  for (std::size_t at = 0; at < interleaved.size(); at += channels) {
    float sum = -0.0f;
    std::size_t end = std::min(interleaved.size(), at + channels);
    for (std::size_t i = at; i < end; ++i)
      sum += interleaved[i];
    mono.push_back(sum / divisor);
  }
  return mono;
}

// Sixteen zeros of history put the first output sample on the first real input sample.
Resampler::Resampler(std::uint32_t source_rate)
    : buffer_(kHalfWidth, 0.0f), position_(kHalfWidth), source_rate_(source_rate) {}

std::vector<std::int16_t> Resampler::push(std::span<const float> input) {
  std::vector<std::int16_t> out;
  if (source_rate_ == kTargetRate) {
    out.reserve(input.size());
    for (float x : input)
      out.push_back(to_s16(x));
    return out;
  }
  buffer_.insert(buffer_.end(), input.begin(), input.end());
  const double n = static_cast<double>(buffer_.size());
  const double rate = static_cast<double>(source_rate_);
  // From 48000 Hz the step is 3 input samples; from 8000 Hz it is 0.5.
  const double step = rate / 16000.0;
  const double fc = std::min(16000.0 / rate, 1.0) * kCutoff;
  const double a = fc * std::numbers::pi;
  // Keeps the last tap, c + 16, inside the buffer: the first output needs 17 input samples.
  while (position_ + 16.0 < n) {
    const auto c = static_cast<std::size_t>(std::floor(position_));
    double acc = -0.0;
    if (c >= 15) {
      for (std::size_t i = c - 15; i <= c + 16; ++i) {
        const double x = position_ - static_cast<double>(i);
        double weight = 0.0;
        if (std::abs(x) < 16.0) {
          const double window = 0.5 * std::cos(x * std::numbers::pi * 0.0625) + 0.5;
          // At the centre the formula would be 0/0; its limit is fc.
          const double sinc = x == 0.0 ? fc : fc * std::sin(a * x) / (a * x);
          weight = sinc * window;
        }
        acc = acc + weight * static_cast<double>(buffer_[i]);
      }
    }
    out.push_back(c >= 15 ? to_s16(acc) : 0);
    position_ += step;
  }
  const auto whole = static_cast<std::size_t>(std::floor(position_));
  // Keeps the 15 samples before the next centre: position 49 drops 34 and becomes 15.
  const std::size_t k = std::min(whole >= 15 ? whole - 15 : 0, buffer_.size());
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(k));
  position_ -= static_cast<double>(k);
  return out;
}

}  // namespace pcm
