/*
 * Sizes the chorus lines for a sample rate and turns one amount into the constants that process()
 * and sweep() take, so prepare() must come before setup().
 */
#include "Chorus.h"

#include "dsp/DspMath.h"

#include <cmath>

namespace zarvo
{
namespace
{
constexpr float kOffThreshold = 0.001f;
constexpr float kLineSeconds = 0.03f;
constexpr float kSweepHz = 0.45f;
constexpr float kCentreSeconds = 0.008f;
} // namespace

void Chorus::prepare(float newSampleRate)
{
    sampleRate = newSampleRate;
    // The longest delay at amount 1, 8 + 2.8 = 10.8 ms, stays well inside this line.
    const int length = static_cast<int>(kLineSeconds * sampleRate) + 4;
    left.prepare(length);
    right.prepare(length);
}

Chorus::Setup Chorus::setup(float amount) const noexcept
{
    Setup s;
    s.on = amount > kOffThreshold;
    s.dry = 1.0f - 0.3f * amount;
    s.wet = 0.7f * amount;
    s.depth = (amount * 2.2f + 0.6f) * 0.001f * sampleRate;   // 0.6 .. 2.8 ms
    s.centre = sampleRate * kCentreSeconds;
    s.increment = kSweepHz / sampleRate;
    return s;
}
} // namespace zarvo
