#pragma once

#include "Filter.h"
#include "dsp/Isa.h"
#include "Voice.h"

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
    float smoothing;  // one-pole coefficient on the shaped value; 1 passes it through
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

// Starts every smoother at its target (after preparation, nothing to glide from).
void snapSmoothers(Engine& engine, const ModulationTargets& t) noexcept;

// Whether stepping would leave every smoother where it is.
bool smoothersSettled(const Engine& engine, const ModulationTargets& t) noexcept;

// Steps the two LFOs through count samples exactly as the render would, for
// an engine that renders nothing: the two copies.
void stepLfosAloneBase(Engine& engine, const ModulationTargets& t, int count) noexcept;
#ifdef ZARVO_AVX2_COPY
void stepLfosAloneAvx2(Engine& engine, const ModulationTargets& t, int count) noexcept;
#endif

// Steps the engine's smoothers and LFOs through count <= kPiece samples: the
// copies for every processor and for AVX2 (dsp/Isa.h).
void stepSharedModulationBase(Engine& engine, const ModulationTargets& t, int count, SharedModulation& out) noexcept;
#ifdef ZARVO_AVX2_COPY
void stepSharedModulationAvx2(Engine& engine, const ModulationTargets& t, int count, SharedModulation& out) noexcept;
#endif
} // namespace zarvo
