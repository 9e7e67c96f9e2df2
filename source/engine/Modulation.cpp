#include "Modulation.h"

#include "Engine.h"
#include "dsp/DspMath.h"

#include <algorithm>
#include <cmath>

namespace zarvo
{
namespace
{
constexpr float kTwoPow31 = 2147483648.0f;
// Beats per LFO cycle for the sync choices after "FREE".
constexpr float lbeats[8] = { 0.0f, 8.0f, 4.0f, 2.0f, 1.0f, 0.5f, 0.25f, 0.33333334f };

// Steps an LFO's phase by one sample; each new cycle draws a new held value.
void stepLfo(float& phase, float& held, std::uint32_t& random, float inc) noexcept
{
    phase += inc;
    if (phase >= 1.0f)
    {
        phase -= std::floor(phase);
        random = xorshift32(random);
        held = static_cast<float>(random) / kTwoPow31 - 1.0f;
    }
}

// Both LFOs by one sample; they draw from one generator, in this order.
void stepLfos(Engine& e, const ModulationTargets& t) noexcept
{
    stepLfo(e.lfoPhase, e.lfoHeld, e.lfoRandom, t.lfoInc);
    stepLfo(e.lfo2Phase, e.lfo2Held, e.lfoRandom, t.lfo2Inc);
}

// An LFO's shape over a piece from its stepped phases and held values,
// shape by shape as loops that vectorise.
void rawLfo(const float* phase, const float* held, int count, int shape, float* raw) noexcept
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
void shapeLfo(const float* phase, const float* held, int count, LfoShape s, float& value, float* out) noexcept
{
    float raw[kPiece];
    rawLfo(phase, held, count, s.shape, raw);
    for (int j = 0; j < count; ++j)
    {
        value += (raw[j] - value) * s.smoothing;
        out[j] = value;
    }
}
} // namespace

LfoShape lfoShape(float param) noexcept
{
    const int shape = truncIndex(param);
    // Square and sample-and-hold jump; smooth them so they do not click.
    return { shape, shape >= 3 ? 0.05f : 1.0f };
}

ModulationTargets ModulationTargets::make(const Engine& engine) noexcept
{
    const float* P = engine.params;
    ModulationTargets t;
    t.cutoff = std::log2(std::max(P[p::cutoff], 20.0f));
    t.reso = P[p::reso];
    t.drive = P[p::fdrive];
    t.gain = std::pow(10.0f, P[p::volume] / 20.0f);
    t.levelA = P[p::alvl];
    t.levelB = P[p::blvl];
    t.posA = P[p::apos];
    t.posB = P[p::bpos];
    t.bend = std::round(P[p::bend]) * engine.pitchBend;

    const int syncIndex = truncIndex(P[p::lsync]);
    const float lfoRate = syncIndex > 0 ? (engine.tempo / 60.0f) / lbeats[std::min(syncIndex, 7)] : P[p::lrate];
    t.lfoInc = lfoRate / engine.sampleRate;
    t.lfo2Inc = P[p::l2rate] / engine.sampleRate;
    t.shape1 = lfoShape(P[p::lshape]);
    t.shape2 = lfoShape(P[p::l2shape]);
    return t;
}

void snapSmoothers(Engine& e, const ModulationTargets& t) noexcept
{
    e.smoothCutoff = t.cutoff;
    e.smoothReso = t.reso;
    e.smoothGain = t.gain;
    e.smoothLevelA = t.levelA;
    e.smoothLevelB = t.levelB;
    e.smoothPosA = t.posA;
    e.smoothPosB = t.posB;
}

bool smoothersSettled(const Engine& e, const ModulationTargets& t) noexcept
{
    const float c = e.smoothCoef;
    return settledAt(e.smoothCutoff, t.cutoff, c) && settledAt(e.smoothReso, t.reso, c) && settledAt(e.smoothGain, t.gain, c)
           && settledAt(e.smoothLevelA, t.levelA, c) && settledAt(e.smoothLevelB, t.levelB, c) && settledAt(e.smoothBend, t.bend, c)
           && settledAt(e.smoothPosA, t.posA, c) && settledAt(e.smoothPosB, t.posB, c);
}

namespace
{
void stepLfosAlone(Engine& e, const ModulationTargets& t, int count) noexcept
{
    for (int start = 0; start < count; start += kPiece)
    {
        const int n = std::min(kPiece, count - start);
        float lfoPhaseAt[kPiece], lfoHeldAt[kPiece], lfo2PhaseAt[kPiece], lfo2HeldAt[kPiece];
        for (int j = 0; j < n; ++j)
        {
            stepLfos(e, t);
            lfoPhaseAt[j] = e.lfoPhase;
            lfoHeldAt[j] = e.lfoHeld;
            lfo2PhaseAt[j] = e.lfo2Phase;
            lfo2HeldAt[j] = e.lfo2Held;
        }
        // The smoothing of shapeLfo, both LFOs in one loop and nothing stored.
        float raw[kPiece], raw2[kPiece];
        rawLfo(lfoPhaseAt, lfoHeldAt, n, t.shape1.shape, raw);
        rawLfo(lfo2PhaseAt, lfo2HeldAt, n, t.shape2.shape, raw2);
        float value = e.lfoValue, value2 = e.lfo2Value;
        for (int j = 0; j < n; ++j)
        {
            value += (raw[j] - value) * t.shape1.smoothing;
            value2 += (raw2[j] - value2) * t.shape2.smoothing;
        }
        e.lfoValue = value;
        e.lfo2Value = value2;
    }
}

void stepSharedModulation(Engine& e, const ModulationTargets& t, int count, SharedModulation& out) noexcept
{
    const float c = e.smoothCoef;
    float lfoPhaseAt[kPiece], lfoHeldAt[kPiece], lfo2PhaseAt[kPiece], lfo2HeldAt[kPiece];
    for (int j = 0; j < count; ++j)
    {
        e.smoothCutoff += (t.cutoff - e.smoothCutoff) * c;
        e.smoothReso += (t.reso - e.smoothReso) * c;
        e.smoothGain += (t.gain - e.smoothGain) * c;
        e.smoothLevelA += (t.levelA - e.smoothLevelA) * c;
        e.smoothLevelB += (t.levelB - e.smoothLevelB) * c;
        e.smoothBend += (t.bend - e.smoothBend) * c;
        e.smoothPosA += (t.posA - e.smoothPosA) * c;
        e.smoothPosB += (t.posB - e.smoothPosB) * c;

        stepLfos(e, t);
        lfoPhaseAt[j] = e.lfoPhase;
        lfoHeldAt[j] = e.lfoHeld;
        lfo2PhaseAt[j] = e.lfo2Phase;
        lfo2HeldAt[j] = e.lfo2Held;

        out.cutoff[j] = e.smoothCutoff;
        out.bend[j] = e.smoothBend;
        out.levelA[j] = e.smoothLevelA;
        out.levelB[j] = e.smoothLevelB;
        out.posA[j] = e.smoothPosA;
        out.posB[j] = e.smoothPosB;
        out.filter[j] = FilterConstants::make(e.smoothReso, t.drive);
        out.k1[j] = out.filter[j].k1;
    }
    shapeLfo(lfoPhaseAt, lfoHeldAt, count, t.shape1, e.lfoValue, out.lfo);
    shapeLfo(lfo2PhaseAt, lfo2HeldAt, count, t.shape2, e.lfo2Value, out.lfo2);
}
} // namespace

ZARVO_BASE_COPY void stepSharedModulationBase(Engine& e, const ModulationTargets& t, int count, SharedModulation& out) noexcept
{
    stepSharedModulation(e, t, count, out);
}

ZARVO_BASE_COPY void stepLfosAloneBase(Engine& e, const ModulationTargets& t, int count) noexcept { stepLfosAlone(e, t, count); }

#ifdef ZARVO_AVX2_COPY
ZARVO_AVX2_COPY void stepLfosAloneAvx2(Engine& e, const ModulationTargets& t, int count) noexcept { stepLfosAlone(e, t, count); }

ZARVO_AVX2_COPY void stepSharedModulationAvx2(Engine& e, const ModulationTargets& t, int count, SharedModulation& out) noexcept
{
    stepSharedModulation(e, t, count, out);
}
#endif
} // namespace zarvo
