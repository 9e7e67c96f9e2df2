#pragma once

#include "Oscillators.h"
#include "dsp/DspMath.h"
#include "dsp/Vectors.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

// The oscillators' formulas for one copy, on one lane or a vector of them:
// table reads, warps, band-limit levels, phase steps, FM and the mix of a
// copy's two reads. A helper's template argument W is the width of the
// render copy it is compiled into, which picks the form of its selects,
// comparisons and bounds (selectIn, lessIn, minIn), whatever the width of
// the vectors it is given. Hot code: included by the render copies
// (Copies.cpp) and the tests only.

namespace zarvo
{
constexpr float kRingGain = 1.4f;
constexpr float kNoiseGain = 0.6f;

inline float frequency(float semitones) noexcept
{
    return 440.0f * std::exp2((semitones - 69.0f) * kSemitone);
}

// Linear reads at one phase per lane, each lane in a frame of its own (an
// offset from the bank's first sample) and the frame after it, at its copy's
// level, blended by its frame fraction (0 at a table's last frame, whose
// "frame after" is the next table's first, or the zeros after the bank's
// last). A lane's four points sit side by side in the bank's paired copy,
// so only that one index leaves the vector; a level's row holds its first
// point again after its last, so the point after the last needs no wrap
// (Bank.h).
template <int W, typename F, typename I>
F readTable(const float* pairs, I frame, I level, F frac, F r) noexcept
{
    using F4 = typename Vectors<4>::F;
    constexpr int kWidth = sizeof(F) / sizeof(float);
    const F x = r * 1024.0f;
    // A phase that rounded up to 1 reads the last point. Bounded as a float:
    // the integer bound would be built anew from a general register at each
    // read in a loop short of registers (see PowConstants).
    const I whole = toInt(minIn<W>(x, splat<F>(1023.0f)));
    const F t = x - toFloat(whole);
    const I at = frame + level + whole;
    // Each lane's points in one load, in the order point and the same point
    // a frame later, then the next point and the same a frame later.
    F4 points[kWidth];
    for (int k = 0; k < kWidth; ++k)
    {
        // Unsigned: a lane moved to a 32-bit register needs no sign extension.
        points[k] = loadV<F4>(pairs + 2 * std::size_t { static_cast<std::uint32_t>(at[k]) });
    }
    // Then turned so that each of the four is a vector over the lanes.
    F a0, a1, b0, b1;
    if constexpr (kWidth == 8)
    {
        // Lanes k and k + 4 share a vector, one to each 128-bit half, so
        // that every later shuffle stays within the halves.
        F v[4];
        for (int k = 0; k < 4; ++k)
            v[k] = __builtin_shufflevector(points[k], points[k + 4], 0, 1, 2, 3, 4, 5, 6, 7);
        const F low01 = __builtin_shufflevector(v[0], v[1], 0, 8, 1, 9, 4, 12, 5, 13);
        const F high01 = __builtin_shufflevector(v[0], v[1], 2, 10, 3, 11, 6, 14, 7, 15);
        const F low23 = __builtin_shufflevector(v[2], v[3], 0, 8, 1, 9, 4, 12, 5, 13);
        const F high23 = __builtin_shufflevector(v[2], v[3], 2, 10, 3, 11, 6, 14, 7, 15);
        a0 = __builtin_shufflevector(low01, low23, 0, 1, 8, 9, 4, 5, 12, 13);
        b0 = __builtin_shufflevector(low01, low23, 2, 3, 10, 11, 6, 7, 14, 15);
        a1 = __builtin_shufflevector(high01, high23, 0, 1, 8, 9, 4, 5, 12, 13);
        b1 = __builtin_shufflevector(high01, high23, 2, 3, 10, 11, 6, 7, 14, 15);
    }
    else
    {
        const F4 low01 = __builtin_shufflevector(points[0], points[1], 0, 4, 1, 5);
        const F4 high01 = __builtin_shufflevector(points[0], points[1], 2, 6, 3, 7);
        const F4 low23 = __builtin_shufflevector(points[2], points[3], 0, 4, 1, 5);
        const F4 high23 = __builtin_shufflevector(points[2], points[3], 2, 6, 3, 7);
        a0 = __builtin_shufflevector(low01, low23, 0, 1, 4, 5);
        b0 = __builtin_shufflevector(low01, low23, 2, 3, 6, 7);
        a1 = __builtin_shufflevector(high01, high23, 0, 1, 4, 5);
        b1 = __builtin_shufflevector(high01, high23, 2, 3, 6, 7);
    }
    const F y0 = a0 + (a1 - a0) * t;
    const F y1 = b0 + (b1 - b0) * t;
    return y0 + (y1 - y0) * frac;
}

// A warp per lane, made ready once per sample for all the copies it bends.
template <typename F>
struct Warp
{
    IntOf<F> up, down;
    bool anyUp, anyDown;
    F upPower, downPower;
};

template <int W, typename F>
Warp<F> makeWarp(F w) noexcept
{
    Warp<F> warp;
    warp.up = w > 0.001f;
    warp.down = w < -0.001f;
    warp.anyUp = anyIn<W>(warp.up);
    warp.anyDown = anyIn<W>(warp.down);
    warp.upPower = 1.0f + 3.0f * w;
    warp.downPower = 1.0f - 3.0f * w;
    return warp;
}

// Bends read phases: toward the end of the cycle for positive warp
// (brighter), toward the start for negative (rounder).
template <int W, typename F>
F warpPhases(F r, const Warp<F>& w) noexcept
{
    F out = r;
    if (w.anyUp)
        out = selectIn<W>(w.up, powUnit<W>(r, w.upPower), out);
    if (w.anyDown)
        out = selectIn<W>(w.down, 1.0f - powUnit<W>(1.0f - r, w.downPower), out);
    return out;
}

// The band-limit level of one copy of a vector of voices, as offsets within
// a frame; a lane with increment 0 comes out at level 0.
template <int W, typename F>
IntOf<F> levelOffsets(F inc, F warp, float fmWidth) noexcept
{
    const F band = (2.0f * absolute(warp) + 1.0f) * fmWidth;
    const F spread = band * inc;
    const F h = 0.45f / selectIn<W>(spread > 0.000001f, spread, splat<F>(0.000001f));
    return bandLimitLevel(h) * Bank::kRowSize;
}

// One sample's step of a copy's two phases. With hard sync, B goes where it
// would be had it restarted exactly at A's wrap (a lane whose A does not run
// never wraps).
template <int W, typename F>
void stepPhases(F& a, F& b, F incA, F incB, bool sync) noexcept
{
    a = a + incA;
    const IntOf<F> wrapped = a >= 1.0f;
    a = selectIn<W>(wrapped, a - 1.0f, a);
    b = b + incB;
    if (sync)
        b = selectIn<W>(wrapped, a * incB / selectIn<W>(incA > 0.0f, incA, splat<F>(1.0f)), b);
    b = selectIn<W>(b >= 1.0f, b - toFloat(toInt(b)), b);
}

// A copy's phase moved by FM from the other oscillator's last output.
template <int W, typename F>
F fmPhase(F phase, float depth, F other) noexcept
{
    const F moved = phase + depth * other;
    return moved - floorSmallV<W>(moved);
}

// The phase a copy reads at. Without FM it is the phase itself, so that no
// sample waits on the previous one's reads.
template <int W, typename F>
F readPhase(F phase, float depth, F other) noexcept
{
    return depth == 0.0f ? phase : fmPhase<W>(phase, depth, other);
}

// Every copy's increments for a pitch (stride apart) and the sub's.
template <int W>
void setIncrements(const OscSetup& s, float pitch, float sampleRate, float* incA, float* incB, int stride,
                   float& subInc) noexcept
{
    // Every copy at once: per copy, sounding ? std::min(f * or / ratio / rate, max) : 0.
    using F8 = Vectors<kLanes>::F;
    using I8 = Vectors<kLanes>::I;
    const float fA = frequency(pitch + s.transposeA);
    const float fB = frequency(pitch + s.transposeB);
    const F8 ratio = loadV<F8>(s.ratio);
    const I8 sounding = lessIn<W>(I8 { 0, 1, 2, 3, 4, 5, 6, 7 }, I8 {} + s.unison);
    const auto bounded = [&](F8 inc)
    {
        return selectIn<W>(sounding, selectIn<W>(lessIn<W>(splat<F8>(kMaxIncrement), inc), splat<F8>(kMaxIncrement), inc),
                           splat<F8>(0.0f));
    };
    const F8 a = bounded(fA * ratio / sampleRate), b = bounded(fB / ratio / sampleRate);
    if (stride == 1)
    {
        storeV(incA, a);
        storeV(incB, b);
    }
    else
        for (int k = 0; k < kLanes; ++k)
        {
            incA[k * stride] = a[k];
            incB[k * stride] = b[k];
        }
    subInc = std::min(0.5f * fA / sampleRate, kMaxIncrement);
}

// Which oscillators are heard in the first count samples of a piece. One
// nobody hears is not read: a level of 0 that no FM, and for B no ring
// modulation, takes up. Its phase runs on regardless. Reading it through a
// whole piece when it is heard in part of it changes nothing: its output is
// then multiplied by 0.
struct Heard
{
    bool a, b;
};

inline Heard heardIn(const OscSetup& s, const VoicePiece& in, int count) noexcept
{
    Heard heard { s.fmDepthB > 0.0f, s.fmDepthA > 0.0f };
    for (int j = 0; j < count; ++j)
    {
        heard.a = heard.a || in.levelA[j] != 0.0f;
        heard.b = heard.b || in.levelB[j] != 0.0f || (s.ring != 0.0f && in.levelA[j] != 0.0f);
    }
    return heard;
}

// How a copy's two reads make its output.
struct CopyMix
{
    bool ringing, readA, readB;
    float ringDry, ringWet, unisonGain;

    CopyMix(const OscSetup& s, Heard heard) noexcept
        : ringing(s.ring != 0.0f), readA(heard.a), readB(heard.b),
          ringDry(s.ringDry), ringWet(kRingGain * s.ring), unisonGain(s.unisonGain)
    {
    }

    // Without ring modulation the ring terms add only exact zeros, as does
    // the term of an oscillator that is not read (its output is 0). Leaving
    // them out can change only the sign of a zero result, and the sums the
    // result goes into start at +0 and so come out the same.
    template <typename F>
    F operator()(F oA, F oB, float levelA, float levelB) const noexcept
    {
        if (ringing)
            return ((oA * ringDry + ringWet * oA * oB) * levelA + oB * levelB) * unisonGain;
        if (!readB)
            return oA * levelA * unisonGain;
        if (!readA)
            return oB * levelB * unisonGain;
        return (oA * levelA + oB * levelB) * unisonGain;
    }
};
} // namespace zarvo
