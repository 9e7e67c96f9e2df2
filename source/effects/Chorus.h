#pragma once

#include "DelayLine.h"

// Stereo chorus run sample by sample inside the engine's render loop: one
// modulated tap per channel, swept in quadrature, with a small negative
// cross-feed of the wet taps. Frozen (no writes, no sweep) while off.

namespace zarvo
{
struct Chorus
{
    ferrowind::DelayLine left, right;   // share one write index: left's
    float phase = 0.0f;                 // sweep phase, kept across prepare
    float sampleRate = 48000.0f;

    // Per-segment constants from the chorus amount.
    struct Setup
    {
        bool on;
        float dry, wet, depth, centre, increment;
    };

    void prepare(float newSampleRate);
    Setup setup(float amount) const noexcept;

    void process(const Setup& s, float inL, float inR, float& outL, float& outR) noexcept;
};
} // namespace zarvo
