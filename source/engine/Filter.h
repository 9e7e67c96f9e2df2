#pragma once

#include "dsp/DspMath.h"
#include "dsp/Vectors.h"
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

// Prewarped integrator gains, tan(pi fc / sample rate), for cutoffs in
// octaves (log2 Hz) on every lane, held between 16 Hz and 0.45 x the sample
// rate, away from the tangent's pole (a cutoff that is not a number takes
// the top). Straight arithmetic, so that all voices' gains come as one
// vector, as close to the true tangent as the library's float exp2 and tan.
// W: the width of the render copy it is compiled into.
template <int W, typename F>
inline F filterGains(F octaves, float sampleRate) noexcept
{
    using I = IntOf<F>;
    constexpr float kLn2 = 0.6931472f;
    // 2^y as 2^n e^(f ln 2), n the nearest whole number, |f| <= 0.5.
    F y = selectIn<W>(lessEqualIn<W>(octaves, splat<F>(18.0f)), octaves, splat<F>(18.0f));
    y = selectIn<W>(lessEqualIn<W>(splat<F>(3.0f), y), y, splat<F>(3.0f));
    const I n = toInt(y + 0.5f);
    const F f = (y - toFloat(n)) * kLn2;
    const F f2 = f * f;
    const F f4 = f2 * f2;
    const F p = ((1.0f + f) + f2 * (0.5f + f * 1.6666667e-1f))
                + f4 * ((4.1666668e-2f + f * 8.3333338e-3f) + f2 * (1.3888889e-3f + f * 1.9841270e-4f));
    F fc = p * reinterpret_cast<F>((n + 127) << 23);
    fc = selectIn<W>(lessIn<W>(fc, splat<F>(16.0f)), splat<F>(16.0f), fc);
    fc = selectIn<W>(lessIn<W>(splat<F>(0.45f * sampleRate), fc), splat<F>(0.45f * sampleRate), fc);

    // tan x on [0, pi/4] from an odd polynomial; above, 1 / tan(pi/2 - x),
    // with pi/2 - x taken as pi (1/2 - fc / rate), which loses nothing.
    const F r = fc / sampleRate;
    const I high = lessIn<W>(splat<F>(0.25f), r);
    const F x = kPi * selectIn<W>(high, 0.5f - r, r);
    const F z = x * x;
    const F t = x + x * z * (3.33331568548e-1f + z * (1.33387994085e-1f + z * (5.34112807005e-2f + z * (2.44301354525e-2f
                + z * (3.11992232697e-3f + z * 9.38540185543e-3f)))));
    return selectIn<W>(high, 1.0f / t, t);
}

inline float filterGain(float octaves, float sampleRate) noexcept
{
    return filterGains<4>(splat<Vectors<4>::F>(octaves), sampleRate)[0];
}

// The per-stage gains of the trapezoidal SVF for an integrator gain g and a
// damping k: a1, a2, a3. They change only with the cutoff or the resonance.
// On vectors too (lanes of voices or of samples), lane by lane the same
// arithmetic; k may be one damping for every lane.
template <typename F, typename K>
inline void svfCoefficients(F g, K k, F& a1, F& a2, F& a3) noexcept
{
    a1 = 1.0f / (1.0f + g * (g + k));
    a2 = g * a1;
    a3 = g * a2;
}

template <typename T>
struct SvfOut
{
    T low, band, high;
};

// One trapezoidal SVF step; ic1/ic2 are the stage's integrator states. On one
// voice or on a vector of them, lane by lane the same arithmetic.
template <typename T>
inline SvfOut<T> svfStep(T u, float k, T a1, T a2, T a3, T& ic1, T& ic2) noexcept
{
    const T t = u - ic2;
    const T band = a1 * ic1 + a2 * t;
    const T low = ic2 + a2 * ic1 + a3 * t;
    ic1 = 2.0f * band - ic1;
    ic2 = 2.0f * low - ic2;
    return { low, band, u - k * band - low };
}

// The drive stage ahead of the filter.
template <typename T>
inline T drive(T input, const FilterConstants& c) noexcept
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

    // One voice's coefficients from those made for each sample of a piece,
    // [stage][a1, a2, a3][sample]: sample j's.
    void takeSample(int voice, const float (&perSample)[2][3][kPiece], int j) noexcept
    {
        for (int stage = 0; stage < 2; ++stage)
            for (int c = 0; c < 3; ++c)
                a[stage][c][voice] = perSample[stage][c][j];
    }

    void clear(int voice) noexcept
    {
        for (auto& channel : ic)
            for (auto& state : channel)
                state[voice] = 0.0f;
    }

    // One sample of every voice's channel (0 left, 1 right) of a filter type,
    // with the coefficients as last set or with those given. W voices to a
    // vector, the render copy's width: written out as vectors, as the
    // compiler's own loop over the voices checked at every call that its
    // arrays did not overlap. The output may be the input. A voice with
    // input 0 and cleared state stays at 0.
    template <int W = kNumVoices>
    void process(int channel, const float* in, float* out, int type, const FilterConstants& c) noexcept
    {
        process<W>(channel, in, out, type, c, a);
    }
    template <int W = kNumVoices>
    void process(int channel, const float* in, float* out, int type, const FilterConstants& c, const Coefficients& coef) noexcept
    {
        using F = typename Vectors<W>::F;
        float (&state)[4][kNumVoices] = ic[channel];
        for (int v = 0; v < kNumVoices; v += W)
        {
            F ic1 = loadV<F>(state[0] + v), ic2 = loadV<F>(state[1] + v);
            const SvfOut<F> s1 = svfStep(drive(loadV<F>(in + v), c), c.k1, loadV<F>(coef[0][0] + v), loadV<F>(coef[0][1] + v),
                                         loadV<F>(coef[0][2] + v), ic1, ic2);
            storeV(state[0] + v, ic1);
            storeV(state[1] + v, ic2);
            switch (type)
            {
                case lp24:
                {
                    F ic3 = loadV<F>(state[2] + v), ic4 = loadV<F>(state[3] + v);
                    const SvfOut<F> s2 = svfStep(s1.low, c.k2, loadV<F>(coef[1][0] + v), loadV<F>(coef[1][1] + v),
                                                 loadV<F>(coef[1][2] + v), ic3, ic4);
                    storeV(out + v, s2.low);
                    storeV(state[2] + v, ic3);
                    storeV(state[3] + v, ic4);
                    break;
                }
                case lp12: storeV(out + v, s1.low); break;
                case bandPass: storeV(out + v, s1.band * c.bandGain); break;
                case highPass: storeV(out + v, s1.high); break;
                default: storeV(out + v, s1.high + s1.low); break;
            }
        }
    }
};
} // namespace zarvo
