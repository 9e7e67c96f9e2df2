#pragma once

// The shared modulation's steps through a render piece: hot code, included
// by the render copies (Copies.cpp) and the tests only.

#include "Modulation.h"
#include "dsp/DspMath.h"

#include <algorithm>
#include <cmath>

namespace zarvo
{
namespace modulation
{
// Steps an LFO's phase by one sample; each new cycle draws a new held value.
inline void stepLfo(float& phase, float& held, std::uint32_t& random, float inc) noexcept
{
    phase += inc;
    if (phase >= 1.0f)
    {
        phase -= std::floor(phase);
        random = xorshift32(random);
        held = static_cast<float>(random) / kTwoPow31 - 1.0f;
    }
}

// An LFO's shape over a piece from its stepped phases and held values,
// shape by shape as loops that vectorise.
inline void rawLfo(const float* phase, const float* held, int count, int shape, float* raw) noexcept
{
    switch (shape)
    {
        case 0: for (int j = 0; j < count; ++j) raw[j] = sinCycle(phase[j]); break;
        case 1: for (int j = 0; j < count; ++j) raw[j] = 1.0f - 4.0f * std::fabs(phase[j] - 0.5f); break;
        case 2: for (int j = 0; j < count; ++j) raw[j] = 1.0f - 2.0f * phase[j]; break;
        case 3: for (int j = 0; j < count; ++j) raw[j] = phase[j] < 0.5f ? 1.0f : -1.0f; break;
        default: for (int j = 0; j < count; ++j) raw[j] = held[j]; break;
    }
}

// An LFO's values over a piece: its shape, smoothed sample by sample.
inline void shapeLfo(const float* phase, const float* held, int count, LfoShape s, float& value, float* out) noexcept
{
    float raw[kPiece];
    rawLfo(phase, held, count, s.shape, raw);
    for (int j = 0; j < count; ++j)
    {
        value += (raw[j] - value) * s.smoothing;
        out[j] = value;
    }
}
} // namespace modulation

inline void Modulators::stepLfosAlone(const ModulationTargets& t, int count) noexcept
{
    using namespace modulation;
    for (int start = 0; start < count; start += kPiece)
    {
        const int n = std::min(kPiece, count - start);
        float lfoPhaseAt[kPiece], lfoHeldAt[kPiece], lfo2PhaseAt[kPiece], lfo2HeldAt[kPiece];
        for (int j = 0; j < n; ++j)
        {
            stepLfo(lfoPhase, lfoHeld, random, t.lfoInc);
            stepLfo(lfo2Phase, lfo2Held, random, t.lfo2Inc);
            lfoPhaseAt[j] = lfoPhase;
            lfoHeldAt[j] = lfoHeld;
            lfo2PhaseAt[j] = lfo2Phase;
            lfo2HeldAt[j] = lfo2Held;
        }
        // The smoothing of shapeLfo, both LFOs in one loop and nothing stored.
        float raw[kPiece], raw2[kPiece];
        rawLfo(lfoPhaseAt, lfoHeldAt, n, t.shape1.shape, raw);
        rawLfo(lfo2PhaseAt, lfo2HeldAt, n, t.shape2.shape, raw2);
        float value = lfoValue, value2 = lfo2Value;
        for (int j = 0; j < n; ++j)
        {
            value += (raw[j] - value) * t.shape1.smoothing;
            value2 += (raw2[j] - value2) * t.shape2.smoothing;
        }
        lfoValue = value;
        lfo2Value = value2;
    }
}

inline void Modulators::step(const ModulationTargets& t, float c, int count, SharedModulation& out) noexcept
{
    using namespace modulation;
    float lfoPhaseAt[kPiece], lfoHeldAt[kPiece], lfo2PhaseAt[kPiece], lfo2HeldAt[kPiece];
    for (int j = 0; j < count; ++j)
    {
        cutoff += (t.cutoff - cutoff) * c;
        reso += (t.reso - reso) * c;
        gain += (t.gain - gain) * c;
        levelA += (t.levelA - levelA) * c;
        levelB += (t.levelB - levelB) * c;
        bend += (t.bend - bend) * c;
        posA += (t.posA - posA) * c;
        posB += (t.posB - posB) * c;

        // Both LFOs draw from one generator, in this order.
        stepLfo(lfoPhase, lfoHeld, random, t.lfoInc);
        stepLfo(lfo2Phase, lfo2Held, random, t.lfo2Inc);
        lfoPhaseAt[j] = lfoPhase;
        lfoHeldAt[j] = lfoHeld;
        lfo2PhaseAt[j] = lfo2Phase;
        lfo2HeldAt[j] = lfo2Held;

        out.cutoff[j] = cutoff;
        out.bend[j] = bend;
        out.levelA[j] = levelA;
        out.levelB[j] = levelB;
        out.posA[j] = posA;
        out.posB[j] = posB;
        out.filter[j] = FilterConstants::make(reso, t.drive);
        out.k1[j] = out.filter[j].k1;
    }
    shapeLfo(lfoPhaseAt, lfoHeldAt, count, t.shape1, lfoValue, out.lfo);
    shapeLfo(lfo2PhaseAt, lfo2HeldAt, count, t.shape2, lfo2Value, out.lfo2);
}
} // namespace zarvo
