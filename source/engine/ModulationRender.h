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

// An LFO's shape at one phase (the held value for sample and hold).
inline float rawAt(int shape, float phase, float held) noexcept
{
    switch (shape)
    {
        case 0: return sinCycle(phase);
        case 1: return 1.0f - 4.0f * std::fabs(phase - 0.5f);
        case 2: return 1.0f - 2.0f * phase;
        case 3: return phase < 0.5f ? 1.0f : -1.0f;
        default: return held;
    }
}

// An LFO's shape over a piece from its stepped phases and held values,
// shape by shape as loops that vectorise.
inline void rawLfo(const float* phase, const float* held, int count, int shape, float* raw) noexcept
{
    switch (shape)
    {
        case 0: for (int j = 0; j < count; ++j) raw[j] = rawAt(0, phase[j], held[j]); break;
        case 1: for (int j = 0; j < count; ++j) raw[j] = rawAt(1, phase[j], held[j]); break;
        case 2: for (int j = 0; j < count; ++j) raw[j] = rawAt(2, phase[j], held[j]); break;
        case 3: for (int j = 0; j < count; ++j) raw[j] = rawAt(3, phase[j], held[j]); break;
        default: for (int j = 0; j < count; ++j) raw[j] = held[j]; break;
    }
}

// An LFO's values over a piece: its shape, smoothed sample by sample, or
// passed through as it is.
inline void shapeLfo(const float* phase, const float* held, int count, LfoShape s, float& value, float* out) noexcept
{
    rawLfo(phase, held, count, s.shape, out);
    if (s.smoothing == 1.0f)
    {
        value = out[count - 1];
        return;
    }
    for (int j = 0; j < count; ++j)
    {
        value += (out[j] - value) * s.smoothing;
        out[j] = value;
    }
}
} // namespace modulation

inline void Modulators::stepLfosAlone(const ModulationTargets& t, int count) noexcept
{
    using namespace modulation;
    if (count <= 0)
        return;
    // A pass-through LFO is heard only at its last phase; a smoothed one
    // (square or sample and hold, whose shapes cost next to nothing)
    // follows every sample.
    const bool smooth1 = t.shape1.smoothing != 1.0f, smooth2 = t.shape2.smoothing != 1.0f;
    float value = lfoValue, value2 = lfo2Value;
    if (!smooth1 && !smooth2)
    {
        // The usual sleep: only the phases move. Unrolled, the loop's own
        // count and jump weigh less than the two additions it carries.
#pragma GCC unroll 4
        for (int j = 0; j < count; ++j)
        {
            stepLfo(lfoPhase, lfoHeld, random, t.lfoInc);
            stepLfo(lfo2Phase, lfo2Held, random, t.lfo2Inc);
        }
    }
    else
        for (int j = 0; j < count; ++j)
        {
            stepLfo(lfoPhase, lfoHeld, random, t.lfoInc);
            stepLfo(lfo2Phase, lfo2Held, random, t.lfo2Inc);
            if (smooth1)
                value += (rawAt(t.shape1.shape, lfoPhase, lfoHeld) - value) * t.shape1.smoothing;
            if (smooth2)
                value2 += (rawAt(t.shape2.shape, lfo2Phase, lfo2Held) - value2) * t.shape2.smoothing;
        }
    lfoValue = smooth1 ? value : rawAt(t.shape1.shape, lfoPhase, lfoHeld);
    lfo2Value = smooth2 ? value2 : rawAt(t.shape2.shape, lfo2Phase, lfo2Held);
}

inline void Modulators::step(const ModulationTargets& t, float c, int count, SharedModulation& out) noexcept
{
    using namespace modulation;
    const auto put = [&](int j, const FilterConstants& filter)
    {
        out.cutoff[j] = cutoff;
        out.bend[j] = bend;
        out.levelA[j] = levelA;
        out.levelB[j] = levelB;
        out.posA[j] = posA;
        out.posB[j] = posB;
        out.filter[j] = filter;
        out.k1[j] = filter.k1;
    };
    if (settledAt(cutoff, t.cutoff, c) && settledAt(reso, t.reso, c) && settledAt(gain, t.gain, c) && settledAt(levelA, t.levelA, c)
        && settledAt(levelB, t.levelB, c) && settledAt(bend, t.bend, c) && settledAt(posA, t.posA, c) && settledAt(posB, t.posB, c))
    {
        // A step would leave every smoother where it is: the piece holds their values.
        const FilterConstants filter = FilterConstants::make(reso, t.drive);
        for (int j = 0; j < count; ++j)
            put(j, filter);
    }
    else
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
            put(j, FilterConstants::make(reso, t.drive));
        }

    float lfoPhaseAt[kPiece], lfoHeldAt[kPiece], lfo2PhaseAt[kPiece], lfo2HeldAt[kPiece];
    for (int j = 0; j < count; ++j)
    {
        // Both LFOs draw from one generator, in this order.
        stepLfo(lfoPhase, lfoHeld, random, t.lfoInc);
        stepLfo(lfo2Phase, lfo2Held, random, t.lfo2Inc);
        lfoPhaseAt[j] = lfoPhase;
        lfoHeldAt[j] = lfoHeld;
        lfo2PhaseAt[j] = lfo2Phase;
        lfo2HeldAt[j] = lfo2Held;
    }
    shapeLfo(lfoPhaseAt, lfoHeldAt, count, t.shape1, lfoValue, out.lfo);
    shapeLfo(lfo2PhaseAt, lfo2HeldAt, count, t.shape2, lfo2Value, out.lfo2);
}
} // namespace zarvo
