// The oscillators' lane code against the readable one-voice reference, and
// its layouts and instruction-set copies against each other.

#include "engine/Engine.h"
#include "engine/Oscillators.h"
#include "support/LaneCopies.h"
#include "support/Measure.h"
#include "support/ReferenceVoice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace p = zarvo::p;

namespace
{
constexpr float kRate = 48000.0f;
constexpr int kPieces = 24;   // 768 samples

struct Patch
{
    const char* name;
    void (*set)(float* P);
};

const Patch kPatches[] = {
    { "plain", [](float*) {} },
    { "seven copies and warps", [](float* P) { P[p::uni] = 6; P[p::awarp] = 0.6f; P[p::bwarp] = -0.7f; P[p::apos] = 0.4f; } },
    { "one-way FM and ring", [](float* P) { P[p::afm] = 0.6f; P[p::aring] = 0.5f; P[p::atable] = 4; } },
    { "hard sync", [](float* P) { P[p::bsync] = 1; P[p::bsemi] = 7; P[p::uni] = 2; } },
    { "sub and noise", [](float* P) { P[p::sub] = 0.7f; P[p::noise] = 0.3f; P[p::atable] = 7; P[p::apos] = 1.0f; } },
};

// Every voice's inputs for sample j of piece `piece`: each voice its own
// note, drifting pitch and positions, so the lanes differ and values change.
zarvo::OscInputs inputs(int voice, int piece, int j)
{
    const float t = static_cast<float>(piece * zarvo::kPiece + j);
    return { 40.0f + 5.0f * voice + 0.3f * std::sin(0.01f * t), 0.1f * voice + 0.0003f * t, 0.9f - 0.1f * voice,   // positions stay in 0..1, as the engine clamps them
             0.0f, 0.0f, 0.8f, 0.5f };
}

struct Render
{
    std::vector<float> left[zarvo::kNumVoices], right[zarvo::kNumVoices];
};

// The lane code over kPieces pieces, with the voices in `playing` sounding.
Render lanes(const zarvo::OscSetup& s, const std::vector<int>& playing, testsupport::LaneCode copy, const float* P)
{
    zarvo::Voice voices[zarvo::kNumVoices];
    Render out;
    for (int piece = 0; piece < kPieces; ++piece)
    {
        zarvo::VoicePiece in {};
        zarvo::Voice* rendering[zarvo::kNumVoices] = {};
        for (const int v : playing)
        {
            rendering[v] = &voices[v];
            in.count[v] = zarvo::kPiece;
            voices[v].forgetDerived();
            for (int j = 0; j < zarvo::kPiece; ++j)
            {
                const auto x = inputs(v, piece, j);
                in.pitch[j][v] = x.pitch;
                in.posA[j][v] = x.posA;
                in.posB[j][v] = x.posB;
                in.warpA[j][v] = P[p::awarp];
                in.warpB[j][v] = P[p::bwarp];
            }
        }
        for (int j = 0; j < zarvo::kPiece; ++j)
        {
            in.levelA[j] = 0.8f;
            in.levelB[j] = 0.5f;
        }
        float l[zarvo::kPiece][zarvo::kNumVoices], r[zarvo::kPiece][zarvo::kNumVoices];
        copy(rendering, s, in, kRate, l, r);
        for (const int v : playing)
            for (int j = 0; j < zarvo::kPiece; ++j)
            {
                out.left[v].push_back(l[j][v]);
                out.right[v].push_back(r[j][v]);
            }
    }
    return out;
}

// A patch's parameters over the table defaults, and the oscillator setup from them.
struct Patched
{
    zarvo::Engine defaults;
    float* P = defaults.params;
    zarvo::OscSetup s;

    explicit Patched(const Patch& patch)
    {
        patch.set(P);
        s.setup(P);
    }
};

} // namespace

TEST(VoiceLanes, EveryVoiceFollowsTheReferenceFormulas)
{
    for (const Patch& patch : kPatches)
    {
        SCOPED_TRACE(patch.name);
        const Patched patched(patch);
        const float* P = patched.P;
        const zarvo::OscSetup& s = patched.s;
        const Render got = lanes(s, { 0, 1, 2, 3, 4, 5, 6, 7 }, testsupport::laneCopies().back().render, P);
        for (int v = 0; v < zarvo::kNumVoices; ++v)
        {
            SCOPED_TRACE(v);
            reference::Voice voice;
            std::vector<float> left, right;
            for (int piece = 0; piece < kPieces; ++piece)
                for (int j = 0; j < zarvo::kPiece; ++j)
                {
                    auto x = inputs(v, piece, j);
                    x.warpA = P[p::awarp];
                    x.warpB = P[p::bwarp];
                    float l, r;
                    reference::render(voice, s, x, kRate, l, r);
                    left.push_back(l);
                    right.push_back(r);
                }
            // The lanes use a polynomial sine and power where the reference
            // calls the library: they agree to far below hearing.
            EXPECT_LT(testsupport::differenceDb(got.left[v], left), -100.0);
            EXPECT_LT(testsupport::differenceDb(got.right[v], right), -100.0);
        }
    }
}

TEST(VoiceLanes, LayoutsAndInstructionSetsGiveTheSameSamples)
{
    for (const Patch& patch : kPatches)
    {
        SCOPED_TRACE(patch.name);
        const Patched patched(patch);
        const float* P = patched.P;
        const zarvo::OscSetup& s = patched.s;
        const testsupport::LaneCode base = testsupport::lanesBase;
        const Render all = lanes(s, { 0, 1, 2, 3, 4, 5, 6, 7 }, base, P);
        const Render alone = lanes(s, { 0 }, base, P);   // one voice: its copies are the lanes
        EXPECT_EQ(alone.left[0], all.left[0]);
        EXPECT_EQ(alone.right[0], all.right[0]);
        const Render seven = lanes(s, { 0, 1, 2, 3, 4, 5, 6 }, base, P);   // a lane left out: the masked body
        for (int v = 0; v < 7; ++v)
        {
            EXPECT_EQ(seven.left[v], all.left[v]) << v;
            EXPECT_EQ(seven.right[v], all.right[v]) << v;
        }
        for (const testsupport::LaneCopy& copy : testsupport::laneCopies())
        {
            SCOPED_TRACE(copy.name);
            const Render wide = lanes(s, { 0, 1, 2, 3, 4, 5, 6, 7 }, copy.render, P);
            const Render wideAlone = lanes(s, { 0 }, copy.render, P);
            const Render wideSeven = lanes(s, { 0, 1, 2, 3, 4, 5, 6 }, copy.render, P);
            for (int v = 0; v < zarvo::kNumVoices; ++v)
                EXPECT_EQ(wide.left[v], all.left[v]) << v;
            for (int v = 0; v < 7; ++v)
                EXPECT_EQ(wideSeven.left[v], all.left[v]) << v;
            EXPECT_EQ(wideAlone.left[0], all.left[0]);
        }
    }
}

// An oscillator nobody hears is not read, nor are its band-limit levels
// made. Here B, heard at first, falls silent while the pitch glides and is
// heard again only once pitch and warp hold still: the levels it then reads
// must be those of its held pitch. A voice alone (its own path) against the same voice among
// eight, whose lanes make the levels on every move, over pieces that keep
// what the voices derived.
TEST(VoiceLanes, AnOscillatorHeardAgainReadsAtItsPitchsBandLimit)
{
    zarvo::Engine defaults;
    float* P = defaults.params;
    P[p::atable] = 4;   // a bright table on both, where a wrong level aliases
    P[p::btable] = 4;
    P[p::bwarp] = 0.5f;
    zarvo::OscSetup s;
    s.setup(P);
    const auto render = [&](int voices)
    {
        zarvo::Voice voice[zarvo::kNumVoices];
        std::vector<float> left;
        for (int piece = 0; piece < 12; ++piece)
        {
            zarvo::VoicePiece in {};
            zarvo::Voice* rendering[zarvo::kNumVoices] = {};
            for (int v = 0; v < voices; ++v)
            {
                rendering[v] = &voice[v];
                in.count[v] = zarvo::kPiece;
                for (int j = 0; j < zarvo::kPiece; ++j)
                {
                    const int t = std::min(piece * zarvo::kPiece + j, 4 * zarvo::kPiece);   // glides up, then holds
                    in.pitch[j][v] = 40.0f + 0.25f * static_cast<float>(t) + 3.0f * v;
                    in.posA[j][v] = in.posB[j][v] = 0.5f;
                    in.warpB[j][v] = P[p::bwarp];
                }
            }
            for (int j = 0; j < zarvo::kPiece; ++j)
            {
                in.levelA[j] = 0.0f;
                in.levelB[j] = piece == 0 || piece >= 8 ? 0.7f : 0.0f;
            }
            float l[zarvo::kPiece][zarvo::kNumVoices], r[zarvo::kPiece][zarvo::kNumVoices];
            testsupport::lanesBase(rendering, s, in, kRate, l, r);
            for (int j = 0; j < zarvo::kPiece; ++j)
                left.push_back(l[j][0]);
        }
        return left;
    };
    const std::vector<float> alone = render(1), amongEight = render(zarvo::kNumVoices);
    EXPECT_GT(testsupport::rms(alone), 0.1f);
    EXPECT_EQ(alone, amongEight);
}
