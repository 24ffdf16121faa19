#include "pcm/resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

// The resampler's output computed the long way: output k is centred on input sample k * step of
// the whole signal (samples before the start count as silence), with the Hann-windowed sinc
// evaluated tap by tap. Nothing here shares code or state with the resampler.
double reference_value(const std::vector<float>& signal, double rate, double centre) {
  const double pi = 3.141592653589793;
  const double fc = (16000.0 / rate < 1.0 ? 16000.0 / rate : 1.0) * 0.92;
  const long base = static_cast<long>(std::floor(centre));
  double acc = 0.0;
  for (long i = base - 15; i <= base + 16; ++i) {
    const double x = centre - static_cast<double>(i);
    if (std::fabs(x) >= 16.0) continue;
    const double window = 0.5 + 0.5 * std::cos(pi * x / 16.0);
    const double sinc = x == 0.0 ? fc : std::sin(pi * fc * x) / (pi * x);
    const double sample = (i >= 0 && i < static_cast<long>(signal.size())) ? signal[i] : 0.0;
    acc += sinc * window * sample;
  }
  return acc;
}

int reference_s16(double v) {
  if (std::isnan(v)) return 0;
  if (v > 1.0) v = 1.0;
  if (v < -1.0) v = -1.0;
  double scaled = v * 32767.0;
  return static_cast<int>(scaled < 0 ? -std::floor(-scaled + 0.5) : std::floor(scaled + 0.5));
}

// Every output sample the reference produces from `signal` once all of it has arrived: those
// whose centre has 16 samples after it.
std::vector<int> reference_outputs(const std::vector<float>& signal, double rate) {
  std::vector<int> out;
  const double step = rate / 16000.0;
  for (long k = 0;; ++k) {
    const double centre = static_cast<double>(k) * step;
    if (centre + 16.0 >= static_cast<double>(signal.size())) break;
    out.push_back(reference_s16(reference_value(signal, rate, centre)));
  }
  return out;
}

std::vector<float> sine(double rate, double hz, std::size_t count, double amplitude) {
  std::vector<float> s(count);
  for (std::size_t i = 0; i < count; ++i)
    s[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate));
  return s;
}

std::vector<int> push_in_blocks(pcm::Resampler& r, const std::vector<float>& signal,
                                std::size_t block) {
  std::vector<int> out;
  for (std::size_t at = 0; at < signal.size(); at += block) {
    std::size_t end = std::min(signal.size(), at + block);
    for (auto v : r.push(std::span(signal).subspan(at, end - at)))
      out.push_back(v);
  }
  return out;
}

struct RateCase {
  const char* name;
  std::uint32_t rate;
  std::size_t block;
  // The positions drift from k * step by rounding when step is not a binary fraction.
  int tolerance;
};

class ResamplerRates : public ::testing::TestWithParam<RateCase> {};

TEST_P(ResamplerRates, MatchesDirectEvaluationAcrossBlocks) {
  const auto& c = GetParam();
  auto signal = sine(c.rate, 440.0, 4000, 0.6);
  for (std::size_t i = 0; i < signal.size(); i += 7)
    signal[i] += 0.25f;  // a rough edge so that every tap matters
  pcm::Resampler resampler(c.rate);
  auto got = push_in_blocks(resampler, signal, c.block);
  auto want = reference_outputs(signal, c.rate);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t k = 0; k < got.size(); ++k)
    ASSERT_NEAR(got[k], want[k], c.tolerance) << "output " << k;
}

INSTANTIATE_TEST_SUITE_P(Table, ResamplerRates,
                         ::testing::Values(RateCase{"r48000", 48000, 512, 0},
                                           RateCase{"r48000_odd_blocks", 48000, 37, 0},
                                           RateCase{"r44100", 44100, 441, 1},
                                           RateCase{"r8000", 8000, 160, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Resampler, FortyEightKilohertzBlockCountsAndState) {
  pcm::Resampler r(48000);
  std::vector<float> block(512, 0.1f);
  EXPECT_EQ(r.push(block).size(), 166u);
  EXPECT_EQ(r.buffered(), 29u);
  EXPECT_EQ(r.position(), 15.0);
  EXPECT_EQ(r.push(block).size(), 170u);
  EXPECT_EQ(r.buffered(), 31u);
  EXPECT_EQ(r.position(), 15.0);
}

TEST(Resampler, ShortFirstBlockGivesNothing) {
  pcm::Resampler r(48000);
  std::vector<float> block(16, 0.3f);
  EXPECT_TRUE(r.push(block).empty());
}

TEST(Resampler, FortyFourKilohertzCountsVaryByOne) {
  pcm::Resampler r(44100);
  std::vector<float> block(512, 0.0f);
  std::size_t lowest = SIZE_MAX, highest = 0, total = 0;
  r.push(block);  // the first block also fills the 16 samples of look-ahead
  for (int i = 0; i < 200; ++i) {
    auto n = r.push(block).size();
    lowest = std::min(lowest, n);
    highest = std::max(highest, n);
    total += n;
  }
  EXPECT_EQ(highest - lowest, 1u);
  EXPECT_EQ(lowest, 185u);
  // 512 / 2.75625 = 185.76 outputs per block on average.
  EXPECT_NEAR(static_cast<double>(total), 200 * 512 / 2.75625, 1.0);
}

TEST(Resampler, EightKilohertzGivesTwoOutputsPerInput) {
  pcm::Resampler r(8000);
  std::vector<float> block(100, 0.0f);
  r.push(block);
  EXPECT_EQ(r.push(block).size(), 200u);
}

TEST(Resampler, ConstantHalfAtFortyEightKilohertzSettlesBelowHalfScale) {
  pcm::Resampler r(48000);
  std::vector<float> block(4800, 0.5f);
  auto out = r.push(block);
  ASSERT_GT(out.size(), 1000u);
  EXPECT_EQ(out[1000], 16371);
  EXPECT_EQ(out.back(), 16371);
}

TEST(Resampler, PassThroughAtSixteenKilohertz) {
  pcm::Resampler r(16000);
  // Values whose scaled magnitude ends in exactly .5 round away from zero:
  // 0.5 / 32767 * 32767 = 0.5 -> 1, 1.5 / 32767 * 32767 = 1.5 -> 2.
  std::vector<float> in{1.0f, -1.0f, 1.5f, -1.5f, 0.0f, 0.5f, std::nanf("")};
  auto out = r.push(in);
  EXPECT_EQ(out, (std::vector<std::int16_t>{32767, -32767, 32767, -32767, 0, 16384, 0}));
  EXPECT_EQ(r.buffered(), 16u);  // untouched: no history, no delay
  EXPECT_EQ(r.position(), 16.0);
}

TEST(ToS16, RoundsHalvesAwayFromZeroAndClamps) {
  struct Case {
    double in;
    int want;
  };
  for (auto c : std::initializer_list<Case>{{0.5 / 32767.0, 1},
                                            {-0.5 / 32767.0, -1},
                                            {2.5 / 32767.0, 3},
                                            {-2.5 / 32767.0, -3},
                                            {2.4 / 32767.0, 2},
                                            {7.0, 32767},
                                            {-7.0, -32767},
                                            {std::nan(""), 0}}) {
    EXPECT_EQ(pcm::to_s16(c.in), reference_s16(c.in)) << c.in;
    EXPECT_EQ(pcm::to_s16(c.in), c.want) << c.in;
  }
}

TEST(MixToMono, EqualChannelsKeepTheSignalOppositeOnesCancel) {
  std::vector<float> equal{0.25f, 0.25f, -0.5f, -0.5f, 0.125f, 0.125f};
  EXPECT_EQ(pcm::mix_to_mono(equal, 2), (std::vector<float>{0.25f, -0.5f, 0.125f}));
  std::vector<float> opposite{0.25f, -0.25f, -0.5f, 0.5f};
  auto cancelled = pcm::mix_to_mono(opposite, 2);
  EXPECT_EQ(cancelled, (std::vector<float>{0.0f, 0.0f}));
  // A short last frame still counts as one frame and is divided by the channel count.
  std::vector<float> ragged{0.3f, 0.3f, 0.3f, 0.6f};
  EXPECT_EQ(pcm::mix_to_mono(ragged, 3),
            (std::vector<float>{(0.3f + 0.3f + 0.3f) / 3.0f, 0.6f / 3.0f}));
  std::vector<float> mono{0.1f, 0.2f};
  EXPECT_EQ(pcm::mix_to_mono(mono, 1), mono);
}

TEST(Resampler, StereoThroughTheResamplerEqualsMono) {
  auto mono = sine(48000, 1000.0, 2048, 0.4);
  std::vector<float> stereo;
  for (float v : mono) {
    stereo.push_back(v);
    stereo.push_back(v);
  }
  pcm::Resampler a(48000), b(48000);
  EXPECT_EQ(a.push(pcm::mix_to_mono(stereo, 2)), b.push(mono));
}

}  // namespace
