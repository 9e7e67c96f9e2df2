#pragma once

#include "dsp/DspMath.h"
#include "Voice.h"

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
inline void svfCoefficients(float g, float k, float& a1, float& a2, float& a3) noexcept
{
    a1 = 1.0f / (1.0f + g * (g + k));
    a2 = g * a1;
    a3 = g * a2;
}

struct SvfOut
{
    float low, band, high;
};

// One trapezoidal SVF step; ic1/ic2 are the stage's integrator states.
inline SvfOut svfStep(float u, float k, float a1, float a2, float a3, float& ic1, float& ic2) noexcept
{
    const float t = u - ic2;
    const float band = a1 * ic1 + a2 * t;
    const float low = ic2 + a2 * ic1 + a3 * t;
    ic1 = 2.0f * band - ic1;
    ic2 = 2.0f * low - ic2;
    return { low, band, u - k * band - low };
}

// The drive stage ahead of the filter.
inline float drive(float input, const FilterConstants& c) noexcept
{
    return 2.0f * c.driveMakeup * softClip(0.5f * c.driveIn * input);
}

// Drive and filter of every voice, stored lane by lane (the index is the
// voice) so that one sample of all of them runs as vector code.
struct VoiceFilters
{
    using Coefficients = float[2][3][kNumVoices];   // [stage][a1, a2, a3][voice]
    Coefficients a = {};                // each voice's coefficients as last set
    float ic[2][4][kNumVoices] = {};    // [left, right][stage 1 ic1, ic2, stage 2 ic1, ic2][voice]

    void setCoefficients(int voice, float g, const FilterConstants& c) noexcept
    {
        svfCoefficients(g, c.k1, a[0][0][voice], a[0][1][voice], a[0][2][voice]);
        svfCoefficients(g, c.k2, a[1][0][voice], a[1][1][voice], a[1][2][voice]);
    }

    void clear(int voice) noexcept
    {
        for (auto& channel : ic)
            for (auto& state : channel)
                state[voice] = 0.0f;
    }

    // One sample of every voice's channel (0 left, 1 right) of a filter type,
    // with the coefficients as last set or with those given.
    // A voice with input 0 and cleared state stays at 0.
    void process(int channel, const float* in, float* out, int type, const FilterConstants& c) noexcept
    {
        process(channel, in, out, type, c, a);
    }
    void process(int channel, const float* in, float* out, int type, const FilterConstants& c, const Coefficients& coef) noexcept
    {
        float (&state)[4][kNumVoices] = ic[channel];
        if (type == lp24)
        {
            for (int v = 0; v < kNumVoices; ++v)
            {
                const SvfOut s1 = svfStep(drive(in[v], c), c.k1, coef[0][0][v], coef[0][1][v], coef[0][2][v], state[0][v], state[1][v]);
                out[v] = svfStep(s1.low, c.k2, coef[1][0][v], coef[1][1][v], coef[1][2][v], state[2][v], state[3][v]).low;
            }
            return;
        }
        for (int v = 0; v < kNumVoices; ++v)
        {
            const SvfOut s = svfStep(drive(in[v], c), c.k1, coef[0][0][v], coef[0][1][v], coef[0][2][v], state[0][v], state[1][v]);
            out[v] = type == lp12 ? s.low : type == bandPass ? s.band * c.bandGain : type == highPass ? s.high : s.high + s.low;
        }
    }
};
} // namespace zarvo
