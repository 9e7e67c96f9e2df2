#include "Chorus.h"

#include "../engine/DspMath.h"

#include <cmath>

namespace zarvo
{
namespace
{
constexpr float kOffThreshold = 0.001f;
constexpr float kLineSeconds = 0.03f;
constexpr float kSweepHz = 0.45f;
constexpr float kCentreSeconds = 0.008f;

float readLinear(const ferrowind::DelayLine& line, float position) noexcept
{
    const int n = line.size();
    int i = static_cast<int>(position);
    // A position a hair below zero, wrapped up by n, can round to n itself.
    if (i >= n) i -= n;
    const int j = i + 1 == n ? 0 : i + 1;
    const float f = position - static_cast<float>(i);
    return line.data[static_cast<size_t>(i)] + (line.data[static_cast<size_t>(j)] - line.data[static_cast<size_t>(i)]) * f;
}
} // namespace

void Chorus::prepare(float newSampleRate)
{
    sampleRate = newSampleRate;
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

void Chorus::process(const Setup& s, float inL, float inR, float& outL, float& outR) noexcept
{
    if (!s.on)
    {
        outL = inL;
        outR = inR;
        return;
    }

    const int w = left.write;
    left.data[static_cast<size_t>(w)] = inL;
    right.data[static_cast<size_t>(w)] = inR;

    phase += s.increment;
    if (phase >= 1.0f) phase -= 1.0f;

    const float n = static_cast<float>(left.size());
    const float quarterOn = phase + 0.25f >= 1.0f ? phase - 0.75f : phase + 0.25f;
    float posL = static_cast<float>(w) - (sinCycle(phase) * s.depth + s.centre);
    float posR = static_cast<float>(w) - (sinCycle(quarterOn) * s.depth + s.centre);
    while (posL < 0.0f) posL += n;
    while (posR < 0.0f) posR += n;
    const float wetL = readLinear(left, posL);
    const float wetR = readLinear(right, posR);

    const int next = w + 1 == left.size() ? 0 : w + 1;
    left.write = right.write = next;

    outL = inL * s.dry + s.wet * (0.8f * wetL - 0.2f * wetR);
    outR = inR * s.dry + s.wet * (0.8f * wetR - 0.2f * wetL);
}
} // namespace zarvo
