#pragma once

#include "Filter.h"
#include "Voice.h"

#include <cstdint>

// The modulation sources every voice shares: the one-pole smoothers of the
// values that would click, and the two LFOs (the first one tempo-
// synchronisable), stepped sample by sample over a render piece. What each
// voice adds of its own (envelopes, velocity, glide) stays with the voices.

namespace zarvo
{
class Engine;

struct LfoShape
{
    int shape;        // SIN, TRI, SAW, SQR, S&H
    float smoothing;  // one-pole coefficient on the shaped value; exactly 1 passes it through
};

LfoShape lfoShape(float param) noexcept;

// What the smoothers aim at and how fast the LFOs turn, fixed for one render call.
struct ModulationTargets
{
    float cutoff;        // log2 Hz
    float reso, drive, gain, levelA, levelB, posA, posB;
    float bend;          // semitones
    float lfoInc, lfo2Inc;   // cycles per sample
    LfoShape shape1, shape2;

    static ModulationTargets make(const Engine& engine) noexcept;
};

// The shared values at each sample of a piece.
struct SharedModulation
{
    float cutoff[kPiece], bend[kPiece], levelA[kPiece], levelB[kPiece], posA[kPiece], posB[kPiece];
    float lfo[kPiece], lfo2[kPiece];
    FilterConstants filter[kPiece];
    float k1[kPiece];   // filter[j].k1 again, side by side for the loops that compare it
};

// The shared sources' state: the smoothed values and the two LFOs, which
// draw their sample-and-hold values from one generator.
struct Modulators
{
    float cutoff = 11.0f;   // log2 Hz
    float reso = 0.0f, gain = 0.0f, levelA = 0.0f, levelB = 0.0f;
    float bend = 0.0f;      // semitones
    float posA = 0.0f, posB = 0.0f;
    float lfoPhase = 0.0f, lfoValue = 0.0f, lfoHeld = 0.0f;
    float lfo2Phase = 0.0f, lfo2Value = 0.0f, lfo2Held = 0.0f;
    std::uint32_t random = 2654435769u;

    // Starts every smoother at its target (after preparation, nothing to glide from).
    void snap(const ModulationTargets& t) noexcept;
    // Whether stepping with one-pole coefficient c would leave every smoother where it is.
    bool settled(const ModulationTargets& t, float c) const noexcept;

    // The render's steps (ModulationRender.h): the smoothers and LFOs through
    // count <= kPiece samples; and the LFOs alone through any count, exactly
    // as the render would step them, for an engine that renders nothing.
    inline void step(const ModulationTargets& t, float c, int count, SharedModulation& out) noexcept;
    inline void stepLfosAlone(const ModulationTargets& t, int count) noexcept;
};
} // namespace zarvo
