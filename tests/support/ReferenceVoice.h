/*
 * Computes a voice's stereo output from two wavetable oscillators that can modulate each other, a
 * sine sub and noise. For each unison copy, render advances both phases, bends them, picks a table
 * level by pitch and adds the panned result. Voice carries the phases, last outputs and noise
 * state, so consecutive samples need the same Voice, in order.
 */
#pragma once

#include "engine/Bank.h"
#include "engine/Oscillators.h"

#include <algorithm>
#include <cmath>

// One voice's oscillators, one sample at a time, written as the formulas
// read: the straightforward loop the vector lanes replaced. The lane code is
// checked against it; it is slow and meant to stay obvious.
namespace reference
{
// For 100 harmonics, 256 and 128 are too many and 64 fits, giving level 2. Level 7 is the last,
// even if its 2 harmonics are too many.
inline int bandLimitLevel(float harmonics)
{
    int level = 0;
    for (float h = 256.0f; level < 7 && harmonics < h; h *= 0.5f)
        ++level;
    return level;   // 256 >> level harmonics fit under `harmonics`
}

// Bends the phase but keeps 0 and 1 in place. At w = 0.5 a phase of 0.5 becomes 0.5 ^ 2.5 = 0.18;
// at w = -0.5 it mirrors to 0.82.
inline float warpPhase(float r, float w)
{
    if (w > 0.001f) return std::pow(r, 1.0f + 3.0f * w);
    if (w < -0.001f) return 1.0f - std::pow(1.0f - r, 1.0f - 3.0f * w);
    return r;
}

inline float wrapPhase(float x) { return x - std::floor(x); }

inline float readTable(const zarvo::Bank& bank, int table, float position, int level, float r)
{
    const float fp = position * 15.0f;
    const int whole = static_cast<int>(fp);
    // Position 0.5 gives 7.5, halfway between frames 7 and 8. Position 1 gives frame 15 twice, so
    // no frame past the last is read.
    const int f0 = std::min(whole, 15), f1 = std::min(whole, 14) + 1;
    const float frac = fp - static_cast<float>(f0);
    const float x = r * 1024.0f;
    // A phase of exactly 1 stays on sample 1023 with t = 1, which reads sample 0 through the
    // wrapped neighbour.
    const int i0 = std::min(static_cast<int>(x), 1023);
    const int i1 = (i0 + 1) & 1023;
    const float t = x - static_cast<float>(i0);
    const float* s0 = bank.frame(table, f0, level);
    const float* s1 = bank.frame(table, f1, level);
    const float y0 = s0[i0] + (s0[i1] - s0[i0]) * t;
    const float y1 = s1[i0] + (s1[i1] - s1[i0]) * t;
    return y0 + (y1 - y0) * frac;
}

inline float frequency(float semitones) { return 440.0f * std::exp2((semitones - 69.0f) * 0.083333336f); }   // 1/12 as a float

// The state one voice's oscillators carry from sample to sample.
struct Voice
{
    float phaseA[zarvo::kMaxUnison] = {}, phaseB[zarvo::kMaxUnison] = {};
    float lastA[zarvo::kMaxUnison] = {}, lastB[zarvo::kMaxUnison] = {};
    float subPhase = 0.0f;
    // Must not be zero, or the shifts and XORs would give zero for ever.
    std::uint32_t noise = 2654435769u;
};

inline void render(Voice& v, const zarvo::OscSetup& s, const zarvo::OscInputs& in, float rate, float& outL, float& outR)
{
    const zarvo::Bank& bank = zarvo::Bank::get();
    const float fA = frequency(in.pitch + s.transposeA);
    const float fB = frequency(in.pitch + s.transposeB);
    // Warp and FM add harmonics, so they widen the band and lead to a duller table: a warp of 0.5
    // doubles it.
    const float bandA = (2.0f * std::fabs(in.warpA) + 1.0f) * s.fmWidth;
    const float bandB = (2.0f * std::fabs(in.warpB) + 1.0f) * s.fmWidth;

    float left = 0.0f, right = 0.0f;
    for (int k = 0; k < s.unison; ++k)
    {
        const float incA = std::min(fA * s.ratio[k] / rate, 0.45f);
        // B divides by the ratio that A multiplies by, so their copies detune in opposite
        // directions. The cap keeps a step below one cycle, so one subtraction wraps the phase.
        const float incB = std::min(fB / s.ratio[k] / rate, 0.45f);

        float a = v.phaseA[k] + incA;
        const bool wrapped = a >= 1.0f;
        if (wrapped) a -= 1.0f;
        v.phaseA[k] = a;
        float b = v.phaseB[k] + incB;
        // With a = 0.02, incA = 0.1 and incB = 0.15, A wrapped 0.2 of a sample ago and B stands at
        // 0.03.
        if (s.sync && wrapped) b = a * incB / incA;   // where B would be had it restarted at A's wrap
        if (b >= 1.0f) b -= std::floor(b);
        v.phaseB[k] = b;

        const float rA = warpPhase(s.fmDepthA > 0.0f ? wrapPhase(a + s.fmDepthA * v.lastB[k]) : a, in.warpA);
        const float rB = warpPhase(s.fmDepthB > 0.0f ? wrapPhase(b + s.fmDepthB * v.lastA[k]) : b, in.warpB);
        // An unwidened step of 0.01 leaves room for 45 harmonics, so level 3 with its 32 is read.
        const float oA = readTable(bank, s.tableA, in.posA, bandLimitLevel(0.45f / std::max(0.000001f, bandA * incA)), rA);
        const float oB = readTable(bank, s.tableB, in.posB, bandLimitLevel(0.45f / std::max(0.000001f, bandB * incB)), rB);
        // Stored after both reads, so each oscillator is modulated by the other's previous sample
        // whichever is computed first.
        v.lastA[k] = oA;
        v.lastB[k] = oB;

        const float mixed = ((oA * s.ringDry + 1.4f * s.ring * oA * oB) * in.levelA + oB * in.levelB) * s.unisonGain;
        left += mixed * (1.0f - s.pan[k]) * 0.7071f;
        right += mixed * (1.0f + s.pan[k]) * 0.7071f;
    }

    // Half of A's frequency, an octave below it, without the unison detuning.
    v.subPhase += std::min(0.5f * fA / rate, 0.45f);
    if (v.subPhase >= 1.0f) v.subPhase -= 1.0f;
    const float sub = std::sin(6.2831855f * v.subPhase) * s.sub;
    v.noise ^= v.noise << 13;
    v.noise ^= v.noise >> 17;
    v.noise ^= v.noise << 5;
    const float noise = (static_cast<float>(v.noise) / 2147483648.0f - 1.0f) * s.noise * 0.6f;
    outL = left + sub + noise;
    outR = right + sub + noise;
}
} // namespace reference
