/*
 * Turns the parameter snapshot, tempo and pitch bend into the goals and LFO increments of a render
 * call. make() only reads the engine; the smoothers then start at those goals through snap() or
 * approach them in step(). settled() compares the two without moving anything.
 */
#include "Modulation.h"

#include "Engine.h"
#include "dsp/DspMath.h"

#include <algorithm>
#include <cmath>

namespace zarvo
{
namespace
{
// Beats per LFO cycle for the sync choices after "FREE".
constexpr float lbeats[8] = { 0.0f, 8.0f, 4.0f, 2.0f, 1.0f, 0.5f, 0.25f, 0.33333334f };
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
    // The floor of 20 keeps the logarithm finite for a cutoff of 0.
    t.cutoff = std::log2(std::max(P[p::cutoff], 20.0f));
    t.reso = P[p::reso];
    t.drive = P[p::fdrive];
    t.gain = std::pow(10.0f, P[p::volume] / 20.0f);
    t.levelA = P[p::alvl];
    t.levelB = P[p::blvl];
    t.posA = P[p::apos];
    t.posB = P[p::bpos];
    // The range is whole semitones: 2.4 with the wheel at 0.5 bends by 1.
    t.bend = std::round(P[p::bend]) * engine.pitchBend;

    const int syncIndex = truncIndex(P[p::lsync]);
    // Index 0 takes the free rate, so the table's 0 is never a divisor. At 120 bpm, index 3 gives
    // 2 beats per second / 2 beats = 1 Hz.
    const float lfoRate = syncIndex > 0 ? (engine.tempo / 60.0f) / lbeats[std::min(syncIndex, 7)] : P[p::lrate];
    t.lfoInc = lfoRate / engine.sampleRate;
    t.lfo2Inc = P[p::l2rate] / engine.sampleRate;
    t.shape1 = lfoShape(P[p::lshape]);
    t.shape2 = lfoShape(P[p::l2shape]);
    return t;
}

void Modulators::snap(const ModulationTargets& t) noexcept
{
    cutoff = t.cutoff;
    reso = t.reso;
    gain = t.gain;
    levelA = t.levelA;
    levelB = t.levelB;
    posA = t.posA;
    posB = t.posB;
}

bool Modulators::settled(const ModulationTargets& t, float c) const noexcept
{
    // One smoother still moving makes this false; the LFOs, which never arrive, are left out.
    return settledAt(cutoff, t.cutoff, c) && settledAt(reso, t.reso, c) && settledAt(gain, t.gain, c)
           && settledAt(levelA, t.levelA, c) && settledAt(levelB, t.levelB, c) && settledAt(bend, t.bend, c)
           && settledAt(posA, t.posA, c) && settledAt(posB, t.posB, c);
}
} // namespace zarvo
