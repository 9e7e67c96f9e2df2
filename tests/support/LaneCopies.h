#pragma once

#include "dsp/Isa.h"
#include "engine/OscillatorLanes.h"
#include "engine/VoiceRender.h"

#include <vector>

// The oscillators' lane code, and the voices' envelope and cutoff lanes,
// compiled here in the two copies the engine makes of its render
// (dsp/Isa.h), so that tests can drive the lanes alone. Code of width 8 may
// use AVX instructions, so it runs only inside an AVX2 entry such as these,
// and only on a processor that has AVX2.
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

// The voices' envelope and cutoff lanes in each copy (VoiceRender.h).
struct VoiceStepCopy
{
    const char* name;
    // One step of an envelope's lanes; idle: the lanes idle afterwards.
    void (*stepEnvelope)(zarvo::voices::EnvelopeLanes&, const zarvo::Vectors<zarvo::kNumVoices>::I& running,
                         zarvo::Vectors<zarvo::kNumVoices>::I& idle);
    void (*stepVoiceLanes)(zarvo::Voice* const*, const zarvo::BlockConstants&, int, zarvo::voices::Steps&, bool (&)[zarvo::kNumVoices]);
    bool (*followCutoffs)(zarvo::Engine&, const zarvo::SharedModulation&, int, const zarvo::voices::Piece&,
                          zarvo::VoiceFilters::Coefficients (&)[zarvo::kPiece]);
    bool (*followLoneCutoff)(zarvo::Engine&, const zarvo::SharedModulation&, const zarvo::voices::Piece&, int,
                             float (&)[2][3][zarvo::kPiece]);
};

using zarvo::BlockConstants, zarvo::Engine, zarvo::SharedModulation, zarvo::Voice, zarvo::VoiceFilters, zarvo::kNumVoices, zarvo::kPiece;
using zarvo::voices::EnvelopeLanes, zarvo::voices::Piece, zarvo::voices::Steps;
using Mask = zarvo::Vectors<kNumVoices>::I;

// The entries pass no vector by value: between an entry and code built for
// another instruction set a vector's ABI differs. GCC flattens the whole
// step into the entry; Clang (the sanitizer builds) may leave the step out
// of line below it, so there the step runs in a function of its own, built
// without AVX, that takes the vectors by reference.
template <int W>
#if defined(__clang__)
__attribute__((noinline))
#endif
void stepEnvelopeIn(EnvelopeLanes& e, const Mask& running, Mask& idle) noexcept
{
    idle = e.step<W>(running);
}
ZARVO_BASE_COPY void stepEnvelopeBase(EnvelopeLanes& e, const Mask& running, Mask& idle) noexcept
{
    stepEnvelopeIn<4>(e, running, idle);
}

ZARVO_BASE_COPY void stepVoiceLanesBase(Voice* const* v, const BlockConstants& b, int n, Steps& s, bool (&f)[kNumVoices]) noexcept
{
    zarvo::voices::stepVoiceLanes<4>(v, b, n, s, f);
}
ZARVO_BASE_COPY bool followCutoffsBase(Engine& e, const SharedModulation& m, int n, const Piece& p,
                                       VoiceFilters::Coefficients (&c)[kPiece]) noexcept
{
    return zarvo::voices::followCutoffs<4>(e, m, n, p, c);
}
ZARVO_BASE_COPY bool followLoneCutoffBase(Engine& e, const SharedModulation& m, const Piece& p, int lone, float (&c)[2][3][kPiece]) noexcept
{
    return zarvo::voices::followLoneCutoff<4>(e, m, p, lone, c);
}
#ifdef ZARVO_AVX2_COPY
ZARVO_AVX2_COPY void stepEnvelopeAvx2(EnvelopeLanes& e, const Mask& running, Mask& idle) noexcept
{
    stepEnvelopeIn<8>(e, running, idle);
}
ZARVO_AVX2_COPY void stepVoiceLanesAvx2(Voice* const* v, const BlockConstants& b, int n, Steps& s, bool (&f)[kNumVoices]) noexcept
{
    zarvo::voices::stepVoiceLanes<8>(v, b, n, s, f);
}
ZARVO_AVX2_COPY bool followCutoffsAvx2(Engine& e, const SharedModulation& m, int n, const Piece& p,
                                       VoiceFilters::Coefficients (&c)[kPiece]) noexcept
{
    return zarvo::voices::followCutoffs<8>(e, m, n, p, c);
}
ZARVO_AVX2_COPY bool followLoneCutoffAvx2(Engine& e, const SharedModulation& m, const Piece& p, int lone, float (&c)[2][3][kPiece]) noexcept
{
    return zarvo::voices::followLoneCutoff<8>(e, m, p, lone, c);
}
#endif

// The copies of the voices' lanes this processor runs: the base one first.
inline std::vector<VoiceStepCopy> voiceStepCopies()
{
    std::vector<VoiceStepCopy> copies { { "base", stepEnvelopeBase, stepVoiceLanesBase, followCutoffsBase, followLoneCutoffBase } };
#ifdef ZARVO_AVX2_COPY
    if (__builtin_cpu_supports("avx2"))
        copies.push_back({ "avx2", stepEnvelopeAvx2, stepVoiceLanesAvx2, followCutoffsAvx2, followLoneCutoffAvx2 });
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
