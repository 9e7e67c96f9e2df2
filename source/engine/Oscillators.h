#pragma once

#include "Bank.h"
#include "dsp/DspMath.h"
#include "dsp/Vectors.h"
#include "Voice.h"

#include <type_traits>

// The two wavetable oscillators of a voice with unison, warp, FM, ring
// modulation and hard sync, plus the sub oscillator and noise.

namespace zarvo
{
constexpr float kSemitone = 0.083333336f;  // 1/12 octave
constexpr float kMaxIncrement = 0.45f;     // phase step per sample: below half a cycle

// Everything that depends only on the parameters, computed once per process() call.
struct OscSetup
{
    const Bank* bank = nullptr;   // fetched once per call, not per voice and sample
    int tableA = 0, tableB = 0;
    int unison = 1;
    float ratio[kLanes] = {};    // A's detune factor per copy; B uses 1 / ratio
    float pan[kLanes] = {};
    float panLeft[kLanes] = {}, panRight[kLanes] = {};   // 0 for the spare copies
    float transposeA = 0.0f, transposeB = 0.0f;   // semitones
    float fmDepthA = 0.0f, fmDepthB = 0.0f;       // cycles per unit of the other's output
    float fmWidth = 1.0f;                          // widens the band-limit estimate under FM
    float ring = 0.0f, ringDry = 1.0f;
    bool sync = false;
    float unisonGain = 1.0f;
    float sub = 0.0f, noise = 0.0f;

    void setup(const float* params) noexcept;

    // Every field the same: the voices' derived values still hold.
    bool operator==(const OscSetup& o) const noexcept;
};

// Modulated inputs of one voice for one sample.
struct OscInputs
{
    float pitch;          // semitones with bend and vibrato
    float posA, posB;     // 0..1
    float warpA, warpB;   // -1..1
    float levelA, levelB;
};

// The inputs of all voices over a piece, sample by sample ([sample][voice]).
// Voice v renders count[v] samples (0: not at all); its entries beyond that
// are not read. The levels are the same for every voice.
struct VoicePiece
{
    int count[kNumVoices];
    float pitch[kPiece][kNumVoices];
    float posA[kPiece][kNumVoices], posB[kPiece][kNumVoices];
    float warpA[kPiece][kNumVoices], warpB[kPiece][kNumVoices];
    float levelA[kPiece], levelB[kPiece];
};

// The band-limit level whose harmonic count (256 >> level) stays within h,
// lane by lane: one level for each power of two from 256 down to 4 that h
// does not reach. A float gives an int, a vector an int vector.
template <typename F>
inline auto bandLimitLevel(F h) noexcept
{
    if constexpr (std::is_same_v<F, float>)
    {
        const int reached = (h >= 256.0f) + (h >= 128.0f) + (h >= 64.0f) + (h >= 32.0f) + (h >= 16.0f) + (h >= 8.0f) + (h >= 4.0f);
        return 7 - reached;
    }
    else
    {
        // The same count from the exponent: for h >= 1, h reaches 2^k exactly
        // when its exponent is k or more, so the level is 7 - clamp(exponent
        // - 1, 0, 7), with exponent = (bits >> 23) - 127: clamp(135 - (bits
        // >> 23), 0, 7). The oscillators' h is positive and finite
        // (levelOffsets bounds the spread it divides by).
        using I = IntOf<F>;
        const I level = 135 - (reinterpret_cast<I>(h) >> 23);
        const I atMost7 = level > 7 ? I {} + 7 : level;
        return atMost7 > 0 ? atMost7 : I {};
    }
}
} // namespace zarvo
