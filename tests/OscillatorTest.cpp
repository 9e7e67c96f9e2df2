/*
 * Renders the oscillators of one voice sample by sample and compares pitch, level, phase and table
 * reads with values worked out by hand. A test writes parameters through P, turns them into an
 * OscSetup, and passes note, positions, warps and levels separately as OscInputs. Both steps copy
 * from P, so a parameter has to be written before the step that reads it. The voice carries phases
 * and last outputs from sample to sample, and several tests set these by hand to reach one exact
 * read point.
 */
#include "engine/Engine.h"
#include "engine/Oscillators.h"
#include "support/LaneCopies.h"
#include "support/Measure.h"

#include <gtest/gtest.h>

#include <cmath>

namespace p = zarvo::p;
using zarvo::OscInputs;

namespace
{
constexpr float kRate = 48000.0f;

// One voice's oscillators driven directly, away from filter and envelopes.
struct Osc : ::testing::Test
{
    // Declared before P, which points into this engine's parameter array; the engine itself
    // renders nothing here.
    zarvo::Engine defaults;   // parameter table defaults
    float* P = defaults.params;
    zarvo::Voice voice;
    zarvo::OscSetup setup;

    void SetUp() override
    {
        P[p::uni] = 0.0f;
        P[p::alvl] = 1.0f;
        P[p::blvl] = 0.0f;
        P[p::btable] = 0.0f;
        P[p::bpos] = 0.0f;
        P[p::bfine] = 0.0f;
    }

    // Levels come from the arguments, so alvl and blvl in P have no effect on them; positions and
    // warps are read from P at the moment of the call.
    OscInputs inputs(float note, float levelA = 1.0f, float levelB = 0.0f) const
    {
        return { note, P[p::apos], P[p::bpos], P[p::awarp], P[p::bwarp], levelA, levelB };
    }

    // Applies P afresh but keeps the voice's phases, so a second run continues where the first
    // stopped unless the test replaces the voice.
    testsupport::Stereo run(const OscInputs& in, int samples)
    {
        setup.setup(P);
        voice.forgetDerived();   // the engine does this when the set-up changes
        testsupport::Stereo out;
        out.left.resize(size_t(samples));
        out.right.resize(size_t(samples));
        for (int i = 0; i < samples; ++i)
            testsupport::renderOscillators(voice, setup, in, kRate, out.left[size_t(i)], out.right[size_t(i)]);
        return out;
    }
};
} // namespace

TEST_F(Osc, SingleCopyOfAnalogFrameZeroIsACentredSine)
{
    const auto out = run(inputs(69.0f), 9600);
    // A centred copy reaches each side at cos(45 degrees) = 0.7071, so a full-scale sine peaks
    // there and not at 1.
    EXPECT_NEAR(testsupport::peak(out.left), 0.7071f, 1e-3f);
    EXPECT_EQ(out.left, out.right);
    EXPECT_NEAR(testsupport::estimatePitch(out.left, kRate), 440.0, 0.05);
    EXPECT_LT(testsupport::worstInharmonicDb(out.left, 0, 8192, 440.0, kRate), -90.0);
}

TEST_F(Osc, OctaveSemitoneAndFineSetThePitch)
{
    struct Case { float aoct, boct, bsemi, bfine, levelA, levelB, hz; };
    // Octave 2 is neutral: note 69 is 440 Hz, and octave 0 gives 440 / 4 = 110 Hz. Fine is in
    // hundredths of a semitone, so -12 semitones with fine 50 ends half a semitone above 220 Hz.
    const Case cases[] = {
        { 0, 2, 0, 0, 1, 0, 110.0f },
        { 4, 2, 0, 0, 1, 0, 1760.0f },
        { 2, 3, 0, 0, 0, 1, 880.0f },
        { 2, 2, 7, 0, 0, 1, 440.0f * std::pow(2.0f, 7.0f / 12.0f) },
        { 2, 2, -12, 50, 0, 1, 220.0f * std::pow(2.0f, 0.5f / 12.0f) },
        { 2, 1, 0, -50, 0, 1, 220.0f * std::pow(2.0f, -0.5f / 12.0f) },
    };
    for (const Case& c : cases)
    {
        P[p::aoct] = c.aoct;
        P[p::boct] = c.boct;
        P[p::bsemi] = c.bsemi;
        P[p::bfine] = c.bfine;
        const auto out = run(inputs(69.0f, c.levelA, c.levelB), 24000);
        // A relative tolerance of 2e-4 is about a third of a cent at every pitch.
        EXPECT_NEAR(testsupport::estimatePitch(out.left, kRate, 0, -1, 50.0, 4000.0), c.hz, c.hz * 2e-4)
            << c.aoct << " " << c.boct << " " << c.bsemi << " " << c.bfine;
    }
}

TEST_F(Osc, UnisonCopiesSpreadHalfASemitoneEachWayAndAcrossTheField)
{
    P[p::uni] = 6.0f;
    P[p::unidet] = 1.0f;
    P[p::uniwide] = 1.0f;
    setup.setup(P);
    ASSERT_EQ(setup.unison, 7);
    // Copy k sits at (k - 3) / 6 semitones, and its pan is twice that, running from -1 to 1.
    const float semis[7] = { -0.5f, -1.0f / 3.0f, -1.0f / 6.0f, 0.0f, 1.0f / 6.0f, 1.0f / 3.0f, 0.5f };
    for (int k = 0; k < 7; ++k)
    {
        EXPECT_NEAR(12.0f * std::log2(setup.ratio[k]), semis[k], 1e-5f) << k;   // B divides: mirrored
        EXPECT_NEAR(setup.pan[k], semis[k] * 2.0f, 1e-6f);
    }
    // Dividing by the root of the count holds the power steady when the copies' phases are
    // unrelated.
    EXPECT_FLOAT_EQ(setup.unisonGain, 1.0f / std::sqrt(7.0f));

    P[p::uniwide] = 0.0f;
    const auto centred = run(inputs(60.0f), 2000);
    EXPECT_EQ(centred.left, centred.right);

    P[p::uni] = -3.0f;   // out of range counts as one copy
    setup.setup(P);
    EXPECT_EQ(setup.unison, 1);
}

TEST_F(Osc, HardSyncRestartsBAtTheFractionWhereAWrapped)
{
    P[p::boct] = 4.0f;   // two octaves above A
    P[p::bsync] = 1.0f;
    setup.setup(P);
    // A is silent here, yet its phase still advances and drives the sync.
    const OscInputs in = inputs(57.0f, 0.0f, 1.0f);
    const float incA = 220.0f / kRate;
    int wraps = 0;
    for (int i = 0; i < 4900; ++i)
    {
        const float before = voice.phaseA[0];
        float l, r;
        testsupport::renderOscillators(voice, setup, in, kRate, l, r);
        if (voice.phaseA[0] < before)
        {
            ++wraps;
            const float incB = 880.0f / kRate;
            // After a wrap, phaseA / incA is the part of the sample since A restarted, and B has
            // advanced for just that long. With B four times as fast, A at 0.002 puts B at 0.008.
            EXPECT_NEAR(voice.phaseB[0], voice.phaseA[0] * incB / incA, 1e-4f);
        }
    }
    // 4900 samples hold 4900 * 220 / 48000 = 22.46 cycles of A, hence 22 wraps.
    EXPECT_EQ(wraps, 22);

    // Without sync B runs freely: its phase is not tied to A's wraps.
    P[p::bsync] = 0.0f;
    voice = zarvo::Voice();
    voice.phaseB[0] = 0.3f;
    const auto free = run(in, 4800);
    EXPECT_NEAR(testsupport::estimatePitch(free.left, kRate, 0, -1, 100, 4000), 880.0, 1.0);
}

TEST_F(Osc, FullFmBendsAsReadPhaseBackwardThroughZero)
{
    P[p::afm] = 1.0f;
    setup.setup(P);
    ASSERT_FLOAT_EQ(setup.fmDepthA, 0.6f);
    const float incA = 110.0f / kRate;
    // The phase advances before the table is read, so it starts one increment short of the wanted
    // point.
    voice.phaseA[0] = 0.35f - incA;   // a = 0.35 after the step
    voice.lastB[0] = -1.0f;           // reads at frac(0.35 - 0.6) = 0.75: the sine's trough
    float l, r;
    testsupport::renderOscillators(voice, setup, inputs(45.0f), kRate, l, r);
    EXPECT_NEAR(l / 0.7071f, -1.0f, 1e-3f);

    P[p::afm] = 0.0f;
    setup.setup(P);
    // The render above moved both the phase and the last outputs, so they are set again. With B's
    // last output still at -1, only the zero depth can explain an unbent read.
    voice.phaseA[0] = 0.35f - incA;
    voice.lastB[0] = -1.0f;
    testsupport::renderOscillators(voice, setup, inputs(45.0f), kRate, l, r);
    EXPECT_NEAR(l / 0.7071f, std::sin(6.2831853f * 0.35f), 1e-3f);
}

TEST_F(Osc, FullRingLeavesOnlyTheProductOfAAndB)
{
    P[p::aring] = 1.0f;
    P[p::boct] = 3.0f;
    setup.setup(P);
    for (int i = 0; i < 200; ++i)
    {
        float l, r;
        testsupport::renderOscillators(voice, setup, inputs(57.0f), kRate, l, r);
        // lastA and lastB hold the outputs of the sample just rendered. B is heard through the
        // product although its own level is 0.
        EXPECT_NEAR(l / 0.7071f, 1.4f * voice.lastA[0] * voice.lastB[0], 1e-5f);
    }
}

TEST(OscBandLimit, LevelFollowsPitchWarpAndFm)
{
    // Adding h to a zero vector fills all four lanes with it; lane 0 is then read back.
    auto bandLimitLevel = [](float h) { return zarvo::bandLimitLevel(zarvo::Vectors<4>::F {} + h)[0]; };
    const float inc = 2000.0f / 48000.0f;
    EXPECT_EQ(bandLimitLevel(0.45f / inc), 5);          // h = 10.8: 8 harmonics
    // 10.8 / 3 = 3.6 is below 4, which is already the last level.
    EXPECT_EQ(bandLimitLevel(0.45f / (3.0f * inc)), 7); // warp +-1 triples the estimate
    EXPECT_EQ(bandLimitLevel(300.0f), 0);
    EXPECT_EQ(bandLimitLevel(0.5f), 7);
    // The scalar form gives the levels of the lanes (2 kHz at 48 kHz: h = 10.8, level 5).
    for (const float h : { 1e-3f, 0.5f, 1.0f, 3.99f, 4.0f, 7.99f, 8.0f, 10.8f, 100.0f, 255.9f, 256.0f, 1e6f })
        EXPECT_EQ(zarvo::bandLimitLevel(h), bandLimitLevel(h)) << h;
    EXPECT_EQ(zarvo::bandLimitLevel(0.45f / (2000.0f / 48000.0f)), 5);
}

TEST_F(Osc, HalfwayPositionBlendsFramesSevenAndEight)
{
    // Position 0.5 of 15 steps is 7.5, so both frames weigh one half.
    P[p::apos] = 0.5f;
    setup.setup(P);
    const zarvo::Bank& bank = zarvo::Bank::get();
    for (int i = 0; i < 100; ++i)
    {
        float l, r;
        // Note 33 is 55 Hz: 0.45 * 48000 / 55 = 393 exceeds 256, which selects level 0, the level
        // the expected value is read from.
        testsupport::renderOscillators(voice, setup, inputs(33.0f), kRate, l, r);
        const float x = voice.phaseA[0] * 1024.0f;
        const int i0 = int(x);
        const float t = x - float(i0);
        auto at = [&](int f) {
            const float* s = bank.frame(0, f, 0);
            return s[i0] + (s[(i0 + 1) & 1023] - s[i0]) * t;
        };
        EXPECT_NEAR(l / 0.7071f, 0.5f * (at(7) + at(8)), 1e-5f);
    }
}

TEST_F(Osc, NoiseIsUniformAndIdenticalOnBothSides)
{
    P[p::noise] = 1.0f;
    const auto out = run(inputs(60.0f, 0.0f, 0.0f), 48000);
    EXPECT_EQ(out.left, out.right);
    EXPECT_NEAR(testsupport::peak(out.left), 0.6f, 1e-3f);
    // Uniform noise between -a and a has an RMS of a / sqrt(3), here about 0.346; the tolerance
    // allows for a finite random run.
    EXPECT_NEAR(testsupport::rms(out.left), 0.6f / std::sqrt(3.0f), 0.01f);
}

TEST_F(Osc, SubIsASineAnOctaveBelowA)
{
    P[p::sub] = 1.0f;
    P[p::aoct] = 3.0f;
    const auto out = run(inputs(57.0f, 0.0f, 0.0f), 24000);
    EXPECT_NEAR(testsupport::peak(out.left), 1.0f, 1e-3f);
    // Octave 3 puts A at 440 Hz, so 220 Hz shows that the sub follows A's octave setting and not
    // just the note.
    EXPECT_NEAR(testsupport::estimatePitch(out.left, kRate, 0, -1, 50, 2000), 220.0, 0.1);
}

// The last point of the last level of the bank's last frames: the read wraps
// to that level's first point, and the frame blend reaches past the bank's
// last frame (at weight 0) or into it. Every read must stay inside the bank
// (the sanitizer build checks) and give the plain interpolation, in either
// vector copy.
TEST_F(Osc, ReadsAtTheBanksLastPointsWrapWithinTheLevel)
{
    P[p::atable] = 7.0f;
    const zarvo::Bank& bank = zarvo::Bank::get();
    for (const float position : { 1.0f, 14.5f / 15.0f })
        for (const testsupport::LaneCopy& copy : testsupport::laneCopies())
        {
            SCOPED_TRACE(testing::Message() << "position " << position << ", " << copy.name);
            P[p::apos] = position;
            setup.setup(P);
            voice = zarvo::Voice();
            // Note 120 is about 8372 Hz, so 0.45 / incA = 2.58, below 4.
            const float incA = 440.0f * std::exp2((120.0f - 69.0f) / 12.0f) / kRate;   // band-limit level 7
            voice.phaseA[0] = 1023.5f / 1024.0f - incA;
            float l, r;
            testsupport::renderOscillators(voice, setup, inputs(120.0f), kRate, l, r, copy.render);
            const float x = voice.phaseA[0] * 1024.0f;
            // Rounding in the phase step could move the read to another point, where the expected
            // value below would not apply.
            ASSERT_EQ(int(x), 1023);
            auto at = [&](int f) {
                const float* s = bank.frame(7, f, 7);
                return s[1023] + (s[0] - s[1023]) * (x - 1023.0f);
            };
            const float frames = position * 15.0f;
            const int f0 = std::min(int(frames), 15);
            // Position 1 gives frame 15 with weight 0, and 14.5 / 15 gives frames 14 and 15 in
            // equal parts.
            const float expected = at(f0) + (at(std::min(f0 + 1, 15)) - at(f0)) * (frames - float(f0));
            EXPECT_NEAR(l / 0.7071f, expected, 1e-5f);
        }
}
