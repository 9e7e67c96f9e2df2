/*
 * Plays notes through a complete engine and judges the result by measurement: level, pitch, energy
 * at chosen frequencies and sample bounds. A test writes parameter values, starts notes and
 * renders, then checks the output or the engine's own modulation, display and voice state.
 * Parameters are written after prepare, so they have to take effect in later renders. Tests that
 * run through several cases reuse one engine, and either silence and prepare it again or let the
 * earlier state carry over.
 */
#include "dsp/DspMath.h"
#include "engine/Engine.h"
#include "support/Measure.h"

#include <gtest/gtest.h>

#include <cmath>

namespace p = zarvo::p;

namespace
{
constexpr double kRate = 48000.0;

// GoogleTest builds a new fixture for each test, so parameter changes and ringing voices cannot
// leak from one test to another.
struct EngineSound : ::testing::Test
{
    zarvo::Engine engine;
    // Points into the engine above, which must stay declared first because members initialize in
    // declaration order.
    float* P = engine.params;

    void SetUp() override { engine.prepare(kRate, 256); }

    // A single bright, plain voice: one copy of oscillator A, no effects.
    void plainPatch()
    {
        P[p::uni] = 0.0f;
        P[p::blvl] = 0.0f;
        P[p::chorus] = 0.0f;
        P[p::rmix] = 0.0f;
        P[p::dmix] = 0.0f;
    }
};
} // namespace

TEST_F(EngineSound, DefaultPatchHeldNoteIsAudibleAndInTune)
{
    engine.noteOn(57, 0.8f);
    const auto out = testsupport::render(engine, 48000);
    EXPECT_GT(testsupport::rms(out.left, 24000), 0.05f);
    EXPECT_GT(testsupport::rms(out.right, 24000), 0.05f);
    // Detuned unison copies and B's +7 cents beat around the note; its energy
    // sits at 220 Hz, not a semitone either side.
    EXPECT_NEAR(testsupport::estimatePitch(out.left, kRate, 24000, 48000, 100, 1000), 220.0, 220.0 * 0.01);
    const double atNote = testsupport::magnitudeAt(out.left, 220.0, kRate, 8000, 48000);
    // The factors are one semitone down and up, 2^(-1/12) and 2^(1/12), so the probes sit near
    // 207.7 and 233.1 Hz.
    for (const double off : { 220.0 * 0.9439, 220.0 * 1.0595 })
        EXPECT_GT(atNote, 10.0 * testsupport::magnitudeAt(out.left, off, kRate, 8000, 48000));
}

TEST_F(EngineSound, HighNoteOnBrightFrameStaysBandLimited)
{
    plainPatch();
    P[p::alvl] = 0.2f;
    for (const float position : { 10.0f / 15.0f, 1.0f })   // ANALOG's saw and square
    {
        SCOPED_TRACE(position);
        engine.prepare(kRate, 256);
        P[p::apos] = position;
        engine.noteOn(96, 1.0f);
        const auto out = testsupport::render(engine, 24000);
        // Note 96 is 27 semitones above 69, which gives 440 * 2^2.25, about 2093 Hz. Harmonics
        // from the twelfth up lie beyond the 24 kHz Nyquist limit and would fold back between the
        // true ones.
        const double f0 = 440.0 * std::pow(2.0, (96 - 69) / 12.0);
        EXPECT_LT(testsupport::worstInharmonicDb(out.left, 8192, 8192, f0, kRate), -60.0);
        engine.allSoundOff();
    }
}

TEST_F(EngineSound, KeyTrackingMovesTheCutoffWithTheNote)
{
    plainPatch();
    P[p::apos] = 10.0f / 15.0f;
    P[p::cutoff] = 400.0f;
    P[p::reso] = 0.0f;
    P[p::fenv] = 0.0f;
    P[p::fdrive] = 0.0f;
    P[p::ftype] = 1.0f;
    P[p::alvl] = 0.3f;

    // Third harmonic against the fundamental: the same for both notes when the
    // cutoff follows the keyboard octave for octave.
    auto brightness = [&](int note) {
        engine.prepare(kRate, 256);
        engine.noteOn(note, 1.0f);
        const auto out = testsupport::render(engine, 24000);
        engine.allSoundOff();
        const double f0 = 440.0 * std::pow(2.0, (note - 69) / 12.0);
        return testsupport::magnitudeAt(out.left, 3 * f0, kRate, 8000, 24000)
             / testsupport::magnitudeAt(out.left, f0, kRate, 8000, 24000);
    };
    P[p::fkey] = 1.0f;
    EXPECT_NEAR(brightness(72) / brightness(60), 1.0, 0.05);
    P[p::fkey] = 0.0f;
    // With the cutoff fixed, the third harmonic rises from about 785 Hz to 1570 Hz, further above
    // 400 Hz, so the higher note must be duller.
    EXPECT_LT(brightness(72) / brightness(60), 0.6);
}

TEST_F(EngineSound, RandomPatchesNeverProduceNonFiniteOrOutOfBoundsSamples)
{
    // A fixed seed repeats the same patches on every run, so a failing patch number can be
    // reproduced.
    std::uint32_t rng = 777u;
    auto uniform = [&]() {
        rng = zarvo::xorshift32(rng);
        // Rounding to float can make this exactly 1, so the range is closed: notes reach at most
        // 24 + 96 = 120, and parameters at most their maximum.
        return float(rng) / 4294967296.0f;
    };
    const zarvo::ParamInfo* table = zarvo::paramTable();
    for (int patch = 0; patch < 40; ++patch)
    {
        for (int i = 0; i < zarvo::kNumParams; ++i)
        {
            const float v = table[i].min + (table[i].max - table[i].min) * uniform();
            // Choice parameters need whole values: 2.6 becomes 3, and a draw at a whole-numbered
            // maximum stays there.
            P[i] = table[i].choices ? std::floor(v + 0.5f) : v;
        }
        // Even patches force full resonance, and odd ones keep their random value.
        P[p::reso] = patch % 2 == 0 ? 1.0f : P[p::reso];
        for (int n = 0; n < 6; ++n)
            engine.noteOn(24 + int(uniform() * 96.0f), uniform());
        const auto out = testsupport::render(engine, 4800, 97);
        ASSERT_TRUE(testsupport::allFinite(out.left)) << patch;
        ASSERT_TRUE(testsupport::allFinite(out.right)) << patch;
        ASSERT_LE(testsupport::peak(out.left), 1.0f);
        ASSERT_LE(testsupport::peak(out.right), 1.0f);
        // Nothing prepares the engine again here, so the next patch starts on top of whatever
        // state this one leaves.
        engine.allNotesOff();
    }
}

TEST_F(EngineSound, SyncedLfoRatesFollowTheTempo)
{
    struct Case { float sync; float tempo; double hz; };
    // At 120 BPM there are 2 beats per second, so setting 4 is one cycle per beat, 7 is three, and
    // 1 is one cycle in eight beats. At 90 BPM setting 4 gives 1.5 Hz.
    const Case cases[] = { { 4, 120, 2.0 }, { 7, 120, 6.0 }, { 1, 120, 0.25 }, { 4, 90, 1.5 } };
    P[p::lshape] = 2.0f;   // saw: one upward jump per cycle
    for (const Case& c : cases)
    {
        P[p::lsync] = c.sync;
        engine.setTempo(c.tempo);
        int jumps = 0;
        float previous = engine.modulation.lfoValue;
        float l, r;
        const int seconds = 8;
        for (int i = 0; i < seconds * int(kRate); ++i)
        {
            // One sample per call lets the LFO value be checked after every sample, so no jump is
            // missed.
            engine.process(&l, &r, 1);
            if (engine.modulation.lfoValue > previous + 1.0f) ++jumps;
            previous = engine.modulation.lfoValue;
        }
        // 2 Hz over 8 seconds gives 16 jumps; the margin of one covers where in its cycle the LFO
        // starts.
        EXPECT_NEAR(jumps, c.hz * seconds, 1.0) << c.sync << " at " << c.tempo;
    }
}

TEST_F(EngineSound, RetriggeredLfoStartsEachShapeAtItsPhaseZeroValue)
{
    P[p::lretrig] = 1.0f;
    // Slow enough that even 400 samples advance the phase by only about 0.00017, so the value read
    // is still that of phase zero.
    P[p::lrate] = 0.02f;
    struct Case { float shape; float value; int settle; };
    const Case cases[] = { { 0, 0.0f, 1 }, { 1, -1.0f, 1 }, { 2, 1.0f, 1 }, { 3, 1.0f, 400 } };
    for (const Case& c : cases)
    {
        P[p::lshape] = c.shape;
        // A nonzero phase shows that noteOn itself does the reset, before anything is rendered.
        engine.modulation.lfoPhase = 0.7f;
        engine.noteOn(60, 1.0f);
        EXPECT_EQ(engine.modulation.lfoPhase, 0.0f);
        testsupport::render(engine, c.settle, 1);
        EXPECT_NEAR(engine.modulation.lfoValue, c.value, 1e-3f) << c.shape;
    }
}

TEST_F(EngineSound, SampleAndHoldLfosDrawDifferentValuesFromOneRandomState)
{
    P[p::lshape] = 4.0f;
    P[p::l2shape] = 4.0f;
    P[p::lrate] = 10.0f;
    P[p::l2rate] = 10.0f;
    // At 10 Hz a sample advances the phase by about 0.0002, so both LFOs wrap, and draw, on the
    // very next sample.
    engine.modulation.lfoPhase = engine.modulation.lfo2Phase = 0.9999f;
    float l, r;
    engine.process(&l, &r, 1);
    EXPECT_NE(engine.modulation.lfoHeld, engine.modulation.lfo2Held);
    EXPECT_NEAR(engine.modulation.lfoValue, 0.05f * engine.modulation.lfoHeld, 0.05f);   // reached with 0.05 smoothing
    const float held = engine.modulation.lfoHeld;
    // 1000 samples are about a fifth of a cycle: long enough for the smoothing to settle, too
    // short for another draw.
    testsupport::render(engine, 1000, 1);
    EXPECT_EQ(engine.modulation.lfoHeld, held);             // held until the next cycle
    EXPECT_NEAR(engine.modulation.lfoValue, held, 1e-3f);
}

TEST_F(EngineSound, RoutingMovesAndClampsThePublishedPositions)
{
    P[p::apos] = 0.5f;
    P[p::avelpos] = 1.0f;
    P[p::menvpos] = 0.4f;
    P[p::bpos] = 0.2f;
    P[p::aenvw] = -1.0f;
    P[p::awarp] = -0.5f;
    P[p::fa] = 0.001f;
    P[p::fs] = 1.0f;
    // Full velocity takes A's position to 0.5 + 1.0 + 0.4 = 1.9, clamped to 1. B reaches 0.2 + 0.4
    // = 0.6, and A's warp of -0.5 - 1.0 is clamped to -1.
    engine.noteOn(60, 1.0f);
    testsupport::render(engine, 4800);
    EXPECT_FLOAT_EQ(engine.displayPos[0], 1.0f);            // velocity pushes past the end
    EXPECT_NEAR(engine.displayPos[1], 0.6f, 1e-3f);         // envelope 2 moves both positions
    EXPECT_FLOAT_EQ(engine.displayWarp[0], -1.0f);
}

TEST_F(EngineSound, ModWheelAddsVibratoWithoutTheLfoAmount)
{
    plainPatch();
    P[p::lrate] = 0.5f;
    P[p::lshape] = 3.0f;   // square: the pitch sits at +depth, then -depth
    engine.setModWheel(1.0f);
    engine.modulation.lfoPhase = 0.0f;
    engine.noteOn(69, 1.0f);
    const auto out = testsupport::render(engine, 96000);
    // A cycle lasts 96000 samples, so the square flips at 48000. Both windows keep well clear of
    // that edge.
    const double up = testsupport::estimatePitch(out.left, kRate, 20000, 40000, 200, 1000);
    const double down = testsupport::estimatePitch(out.left, kRate, 70000, 90000, 200, 1000);
    // 0.6 semitones around 440 Hz is about 455.5 Hz up and 425.0 Hz down.
    EXPECT_NEAR(12.0 * std::log2(up / 440.0), 0.6, 0.02);
    EXPECT_NEAR(12.0 * std::log2(down / 440.0), -0.6, 0.02);
}

TEST_F(EngineSound, NonFiniteVoiceSumSilencesVoicesAndPlayingResumes)
{
    engine.noteOn(60, 1.0f);
    engine.noteOn(64, 1.0f);
    testsupport::render(engine, 480);
    // The NaN goes into one voice's filter memory while two notes sound, yet the voices must all
    // end up inactive.
    engine.filters.ic[0][0][1] = std::nanf("");   // voice 1, left, stage 1
    const auto hit = testsupport::render(engine, 256);
    EXPECT_TRUE(testsupport::allFinite(hit.left));
    EXPECT_TRUE(testsupport::allFinite(hit.right));
    for (const auto& v : engine.voices)
        EXPECT_FALSE(v.active);

    // A new note must be audible again without another prepare, so no NaN may linger in the state
    // it uses.
    engine.noteOn(62, 1.0f);
    const auto after = testsupport::render(engine, 4800);
    EXPECT_GT(testsupport::rms(after.left, 2400), 0.01f);
}
