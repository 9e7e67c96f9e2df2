#pragma once

#include "DspMath.h"

#include <cmath>

// Drive stage and trapezoidal state-variable filter of a voice, one per
// channel with a shared cutoff.

namespace zarvo
{
enum FilterType : int { lp24 = 0, lp12 = 1, bandPass = 2, highPass = 3, notch = 4 };

// Constants that depend only on resonance and drive: once per sample for all voices.
struct FilterConstants
{
    float k1, k2, bandGain, driveIn, driveMakeup;

    static FilterConstants make(float reso, float drive) noexcept
    {
        FilterConstants c;
        c.k1 = 2.0f - 1.96f * reso;   // Q 0.5 .. 25
        c.k2 = 2.0f - 1.2f * reso;    // the LP24 second stage stays tame
        c.bandGain = 0.5f * c.k1 + 0.5f;
        c.driveIn = 1.0f + 5.0f * drive;
        c.driveMakeup = 1.0f / (1.0f + 1.5f * drive);
        return c;
    }
};

// Prewarped integrator gain for a cutoff in octaves (log2 Hz), held between
// 16 Hz and 0.45 x the sample rate, away from the tangent's pole.
inline float filterGain(float octaves, float sampleRate) noexcept
{
    float fc = std::exp2(octaves);
    if (fc < 16.0f) fc = 16.0f;
    else fc = std::fmin(fc, 0.45f * sampleRate);
    return std::tan(kPi * fc / sampleRate);
}

// The per-stage gains of the trapezoidal SVF for an integrator gain g and a
// damping k: a1, a2, a3. They change only with the cutoff or the resonance.
inline void svfCoefficients(float g, float k, float* a) noexcept
{
    a[0] = 1.0f / (1.0f + g * (g + k));
    a[1] = g * a[0];
    a[2] = g * a[1];
}

struct SvfOut
{
    float low, band, high;
};

// One trapezoidal SVF step; ic1/ic2 are the stage's integrator states.
inline SvfOut svfStep(float u, float k, const float* a, float& ic1, float& ic2) noexcept
{
    const float t = u - ic2;
    const float band = a[0] * ic1 + a[1] * t;
    const float low = ic2 + a[1] * ic1 + a[2] * t;
    ic1 = 2.0f * band - ic1;
    ic2 = 2.0f * low - ic2;
    return { low, band, u - k * band - low };
}

// Drive, then the filter type's output. state points at the channel's four
// floats: stage 1 (ic1, ic2), stage 2 (ic1, ic2); stage1/stage2 hold each
// stage's svfCoefficients.
inline float filterSample(float input, int type, const FilterConstants& c, const float* stage1, const float* stage2,
                          float* state) noexcept
{
    const float u = 2.0f * c.driveMakeup * softClip(0.5f * c.driveIn * input);
    const SvfOut s1 = svfStep(u, c.k1, stage1, state[0], state[1]);
    switch (type)
    {
        case lp24: return svfStep(s1.low, c.k2, stage2, state[2], state[3]).low;
        case lp12: return s1.low;
        case bandPass: return s1.band * c.bandGain;
        case highPass: return s1.high;
        default: return s1.high + s1.low;
    }
}
} // namespace zarvo
