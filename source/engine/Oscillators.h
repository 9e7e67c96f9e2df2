#pragma once

#include "Bank.h"
#include "DspMath.h"
#include "Voice.h"

// The two wavetable oscillators of a voice with unison, warp, FM, ring
// modulation and hard sync, plus the sub oscillator and noise.

namespace zarvo
{
// Everything that depends only on the parameters, computed once per segment.
struct OscSetup
{
    const Bank* bank = nullptr;   // fetched once per segment, not per voice and sample
    int tableA = 0, tableB = 0;
    int unison = 1;
    float ratio[kLanes] = {};    // A's detune factor per copy; B uses 1 / ratio
    float pan[kLanes] = {};
    float panLeft[kLanes] = {}, panRight[kLanes] = {};   // 0 in the spare lanes
    float transposeA = 0.0f, transposeB = 0.0f;   // semitones
    float fmDepthA = 0.0f, fmDepthB = 0.0f;       // cycles per unit of the other's output
    float fmWidth = 1.0f;                          // widens the band-limit estimate under FM
    float ring = 0.0f, ringDry = 1.0f;
    bool sync = false;
    float unisonGain = 1.0f;
    float sub = 0.0f, noise = 0.0f;

    void setup(const float* params) noexcept;
};

// Modulated inputs of one voice for one sample.
struct OscInputs
{
    float pitch;          // semitones with bend and vibrato
    float posA, posB;     // 0..1
    float warpA, warpB;   // -1..1
    float levelA, levelB;
};

// The same for each sample of a piece.
struct OscPiece
{
    float pitch[kPiece];
    float posA[kPiece], posB[kPiece];
    float warpA[kPiece], warpB[kPiece];
    float levelA[kPiece], levelB[kPiece];
};

// Renders count (<= kPiece) samples of a voice's oscillators into stereo
// pairs. The voice's state stays in registers across the samples.
void renderOscillators(Voice& v, const OscSetup& s, const OscPiece& in, int count, float sampleRate, float* outL,
                       float* outR) noexcept;

// One sample of the above.
inline void renderOscillators(Voice& v, const OscSetup& s, const OscInputs& in, float sampleRate, float& outL, float& outR) noexcept
{
    OscPiece piece;
    piece.pitch[0] = in.pitch;
    piece.posA[0] = in.posA;
    piece.posB[0] = in.posB;
    piece.warpA[0] = in.warpA;
    piece.warpB[0] = in.warpB;
    piece.levelA[0] = in.levelA;
    piece.levelB[0] = in.levelB;
    renderOscillators(v, s, piece, 1, sampleRate, &outL, &outR);
}

// The band-limit level whose harmonic count (256 >> level) stays within h:
// one level for each power of two from 256 down to 4 that h does not reach.
// Counted without branches so that loops over it vectorise.
inline int bandLimitLevel(float h) noexcept
{
    return static_cast<int>(!(h >= 256.0f)) + static_cast<int>(!(h >= 128.0f)) + static_cast<int>(!(h >= 64.0f))
           + static_cast<int>(!(h >= 32.0f)) + static_cast<int>(!(h >= 16.0f)) + static_cast<int>(!(h >= 8.0f))
           + static_cast<int>(!(h >= 4.0f));
}

// The fractional part of x, for |x| < 2^31.
inline float wrapPhase(float x) noexcept { return x - floorSmall(x); }
} // namespace zarvo
