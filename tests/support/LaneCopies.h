#pragma once

#include "dsp/Isa.h"
#include "engine/OscillatorLanes.h"

#include <vector>

// The oscillators' lane code compiled here in the two copies the engine
// makes of its render (dsp/Isa.h), so that tests can drive the lanes alone.
namespace testsupport
{
namespace
{
using LaneCode = void (*)(zarvo::Voice* const*, const zarvo::OscSetup&, const zarvo::VoicePiece&, float,
                          float (*)[zarvo::kNumVoices], float (*)[zarvo::kNumVoices]);

ZARVO_BASE_COPY void lanesBase(zarvo::Voice* const* voices, const zarvo::OscSetup& s, const zarvo::VoicePiece& in,
                                      float rate, float (*outL)[zarvo::kNumVoices], float (*outR)[zarvo::kNumVoices]) noexcept
{
    zarvo::renderAnyVoices<4>(voices, s, in, rate, outL, outR);
}

#ifdef ZARVO_AVX2_COPY
ZARVO_AVX2_COPY void lanesAvx2(zarvo::Voice* const* voices, const zarvo::OscSetup& s, const zarvo::VoicePiece& in,
                                      float rate, float (*outL)[zarvo::kNumVoices], float (*outR)[zarvo::kNumVoices]) noexcept
{
    zarvo::renderAnyVoices<8>(voices, s, in, rate, outL, outR);
}
#endif

struct LaneCopy
{
    const char* name;
    LaneCode render;
};

// The copies this processor runs: the base one first.
inline std::vector<LaneCopy> laneCopies()
{
    std::vector<LaneCopy> copies { { "base", lanesBase } };
#ifdef ZARVO_AVX2_COPY
    if (__builtin_cpu_supports("avx2"))
        copies.push_back({ "avx2", lanesAvx2 });
#endif
    return copies;
}

// One sample of one voice, through the given copy of the lanes.
inline void renderOscillators(zarvo::Voice& v, const zarvo::OscSetup& s, const zarvo::OscInputs& in, float sampleRate,
                              float& outL, float& outR, LaneCode copy = lanesBase) noexcept
{
    zarvo::VoicePiece piece {};
    piece.count[0] = 1;
    piece.pitch[0][0] = in.pitch;
    piece.posA[0][0] = in.posA;
    piece.posB[0][0] = in.posB;
    piece.warpA[0][0] = in.warpA;
    piece.warpB[0][0] = in.warpB;
    piece.levelA[0] = in.levelA;
    piece.levelB[0] = in.levelB;
    zarvo::Voice* voices[zarvo::kNumVoices] = { &v };
    float left[zarvo::kPiece][zarvo::kNumVoices], right[zarvo::kPiece][zarvo::kNumVoices];
    copy(voices, s, piece, sampleRate, left, right);
    outL = left[0][0];
    outR = right[0][0];
}
} // namespace
} // namespace testsupport
