/*
 * Plays notes into an engine and reads its voices back to pin down which voice a note takes, when
 * envelopes restart, how pitch glides and what the pedal and the voice modes do. Note and pedal
 * calls change the voices at once, while envelopes, glides and smoothers advance as samples are
 * rendered, so the tests mix calls with short renders and check state on both sides. Only the last
 * test looks at the audio itself.
 */
#include "engine/Engine.h"
#include "support/Measure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using zarvo::Engine;
namespace p = zarvo::p;

namespace
{
struct EngineVoices : ::testing::Test
{
    // The framework builds a new fixture for each test, so parameters, held notes and voices do
    // not carry over from one test to the next.
    Engine engine;

    void SetUp() override { engine.prepare(48000.0, 256); }

    // Serves as the clock of these tests: it advances the engine and drops the audio. At 48000 Hz,
    // 480 samples are 10 ms.
    void run(int samples) { testsupport::render(engine, samples); }

    // Returns the lowest index among active voices with this note, or -1. A releasing voice is
    // still active and is found too, so -1 after a steal means the voice was taken over at once.
    int voiceOf(int note) const
    {
        for (int i = 0; i < zarvo::kNumVoices; ++i)
            if (engine.voices[i].active && engine.voices[i].note == note)
                return i;
        return -1;
    }
};
} // namespace

// Start phases must depend neither on earlier playing nor on the sample rate: a phase overwritten
// by hand returns to its seed after a prepare at another rate. Two voices must not share a seed.
TEST_F(EngineVoices, PrepareSeedsTheSameUnisonPhasesEveryTime)
{
    EXPECT_FLOAT_EQ(engine.voices[0].phaseA[0], 0.62395585f);
    EXPECT_FLOAT_EQ(engine.voices[0].phaseB[6], 0.33581841f);
    engine.voices[0].phaseA[0] = 0.1f;
    engine.prepare(44100.0, 512);
    EXPECT_FLOAT_EQ(engine.voices[0].phaseA[0], 0.62395585f);
    EXPECT_NE(engine.voices[1].phaseA[0], engine.voices[0].phaseA[0]);
}

TEST_F(EngineVoices, NinthNoteStealsTheOldestWhenAllKeysAreDown)
{
    for (int n = 0; n < 8; ++n)
    {
        // The short render spaces the starts at samples 0, 16, 32 and so on up to 112, so the
        // order of age is clear.
        engine.noteOn(60 + n, 0.8f);
        run(16);
    }
    ASSERT_EQ(voiceOf(60), 0);
    engine.noteOn(80, 0.8f);
    EXPECT_EQ(voiceOf(80), 0);
    EXPECT_EQ(voiceOf(60), -1);

    // Now voice 1 (note 61) is the oldest start.
    engine.noteOn(81, 0.8f);
    EXPECT_EQ(voiceOf(81), 1);
}

// Note 60 + n lands on voice n, so notes 63 and 65 are voices 3 and 5. At the first steal voice 3
// has been releasing for 2050 samples and voice 5 for only 50.
TEST_F(EngineVoices, StealingPrefersTheQuietestReleasedVoice)
{
    for (int n = 0; n < 8; ++n)
        engine.noteOn(60 + n, 1.0f);
    run(2000);
    engine.noteOff(63);
    run(2000);
    engine.noteOff(65);   // released later: still louder than 63
    run(50);
    // Confirms the premise of the test: if the two levels were not in this order, the steals below
    // would prove nothing about loudness.
    ASSERT_LT(engine.voices[3].amp.level, engine.voices[5].amp.level);

    engine.noteOn(90, 1.0f);
    EXPECT_EQ(voiceOf(90), 3);
    // Voice 3 is held again by note 90, so voice 5 is the one releasing voice left and goes before
    // the held ones.
    engine.noteOn(91, 1.0f);
    EXPECT_EQ(voiceOf(91), 5);
}

TEST_F(EngineVoices, RepeatedKeyReusesItsReleasingVoiceAndAttacksFromItsLevel)
{
    engine.noteOn(60, 1.0f);
    engine.noteOn(64, 1.0f);
    run(4800);
    engine.noteOff(60);
    run(480);
    // Taken 10 ms into the release, while the voice still sounds, so that an attack restarting
    // from zero would show as a different level.
    const float level = engine.voices[0].amp.level;
    ASSERT_GT(level, 0.0f);
    ASSERT_EQ(engine.voices[0].amp.stage, zarvo::Envelope::release);

    engine.noteOn(60, 1.0f);
    EXPECT_EQ(voiceOf(60), 0);
    EXPECT_EQ(engine.voices[0].amp.stage, zarvo::Envelope::attack);
    EXPECT_FLOAT_EQ(engine.voices[0].amp.level, level);
    // Notes 60 and 64 use voices 0 and 1; an active voice 2 would mean the repeated key had taken
    // a new voice.
    EXPECT_FALSE(engine.voices[2].active);
}

TEST_F(EngineVoices, VoiceEndsWhenItsReleaseIsOver)
{
    engine.params[p::ar] = 0.05f;
    engine.noteOn(60, 1.0f);
    run(480);
    engine.noteOff(60);
    // The release lasts 0.05 * 48000 = 2400 samples. The voice must be active after 2390 and gone
    // after 2410. A release from a lower level ends sooner, so this needs the level to be close to
    // one at key up.
    run(int(0.05 * 48000) - 10);
    EXPECT_TRUE(engine.voices[0].active);
    run(20);
    EXPECT_FALSE(engine.voices[0].active);
}

TEST_F(EngineVoices, MonoReturnsToHeldNoteAndRetriggers)
{
    engine.params[p::vmode] = 1.0f;
    engine.noteOn(60, 1.0f);
    run(4800);
    engine.noteOn(64, 1.0f);
    run(4800);
    // Key 60 is still down, so letting go of 64 goes back to it within the call, with no render in
    // between, and starts both envelopes again.
    engine.noteOff(64);
    const zarvo::Voice& v = engine.voices[0];
    EXPECT_EQ(v.note, 60);
    EXPECT_FLOAT_EQ(v.pitch, 60.0f);
    EXPECT_EQ(v.amp.stage, zarvo::Envelope::attack);
    EXPECT_EQ(v.env2.stage, zarvo::Envelope::attack);
    for (int i = 1; i < zarvo::kNumVoices; ++i)
        EXPECT_FALSE(engine.voices[i].active);
}

TEST_F(EngineVoices, LegatoReturnsToHeldNoteWithoutRetrigger)
{
    engine.params[p::vmode] = 2.0f;
    engine.noteOn(60, 1.0f);
    // One second lets the envelope settle in sustain; a retrigger by either later event would then
    // show as another stage.
    run(48000);
    engine.noteOn(64, 0.2f);
    EXPECT_FLOAT_EQ(engine.voices[0].velocity, 1.0f);  // overlapping note keeps the old velocity
    run(4800);
    engine.noteOff(64);
    const zarvo::Voice& v = engine.voices[0];
    EXPECT_EQ(v.note, 60);
    EXPECT_FLOAT_EQ(v.pitch, 60.0f);
    EXPECT_EQ(v.amp.stage, zarvo::Envelope::sustain);
}

TEST_F(EngineVoices, LegatoGlidesOnlyBetweenOverlappingNotesMonoAlwaysGlides)
{
    for (const int mode : { 1, 2 })
    {
        SCOPED_TRACE(mode);
        engine.prepare(48000.0, 256);
        // Silences the voice left over from the previous mode, so the first note of this round has
        // nothing to glide from.
        engine.allSoundOff();
        engine.params[p::vmode] = float(mode);
        engine.params[p::glide] = 0.2f;
        engine.noteOn(60, 1.0f);
        run(480);
        engine.noteOn(72, 1.0f);  // overlapping: both modes glide
        EXPECT_FLOAT_EQ(engine.voices[0].pitch, 60.0f);
        // With a time constant of 0.2 s, or 9600 samples, 480 samples bring the pitch to about 72
        // - 12 * exp(-0.05) = 60.6, well inside the bounds below.
        run(480);
        EXPECT_GT(engine.voices[0].pitch, 60.0f);
        EXPECT_LT(engine.voices[0].pitch, 72.0f);

        // With both keys up, the next note overlaps no held key even though the voice still
        // sounds. Legato therefore jumps to 48, while mono glides on from the pitch the voice had
        // reached.
        engine.noteOff(60);
        engine.noteOff(72);
        run(480);
        ASSERT_TRUE(engine.voices[0].active);   // still releasing
        const float releasing = engine.voices[0].pitch;
        engine.noteOn(48, 1.0f);
        if (mode == 2) EXPECT_FLOAT_EQ(engine.voices[0].pitch, 48.0f);
        else EXPECT_FLOAT_EQ(engine.voices[0].pitch, releasing);
    }
}

TEST_F(EngineVoices, GlideApproachesTargetWithItsTimeConstant)
{
    engine.params[p::glide] = 0.1f;
    engine.noteOn(60, 1.0f);
    run(64);
    engine.noteOn(72, 1.0f);
    const int v = voiceOf(72);
    ASSERT_GE(v, 0);
    EXPECT_FLOAT_EQ(engine.voices[v].pitch, 60.0f);
    run(4800);   // one time constant
    // After one time constant 1/e of the 12 semitones remains, which gives 72 - 4.41 = 67.59.
    EXPECT_NEAR(engine.voices[v].pitch, 72.0f - 12.0f * std::exp(-1.0f), 0.01f);
}

TEST_F(EngineVoices, PolyGlideStartsEveryVoiceFromTheLastNote)
{
    engine.params[p::glide] = 0.3f;
    engine.noteOn(60, 1.0f);
    engine.noteOn(64, 1.0f);
    engine.noteOn(67, 1.0f);
    EXPECT_FLOAT_EQ(engine.voices[0].pitch, 60.0f);  // nothing to glide from
    EXPECT_FLOAT_EQ(engine.voices[1].pitch, 60.0f);
    // The start is the last note played, not the pitch it has reached: nothing was rendered, so
    // voice 1 is still at 60 on its way to 64.
    EXPECT_FLOAT_EQ(engine.voices[2].pitch, 64.0f);
    EXPECT_FLOAT_EQ(engine.voices[2].targetPitch, 67.0f);
}

TEST_F(EngineVoices, SustainHoldsReleasedKeysUntilPedalUp)
{
    engine.noteOn(60, 1.0f);
    engine.setSustain(true);
    engine.noteOff(60);
    run(4800);
    // The key is up but the pedal keeps the envelope out of release; lifting the pedal starts the
    // release within the call.
    EXPECT_TRUE(engine.voices[0].sustained);
    EXPECT_NE(engine.voices[0].amp.stage, zarvo::Envelope::release);
    engine.setSustain(false);
    EXPECT_FALSE(engine.voices[0].sustained);
    EXPECT_EQ(engine.voices[0].amp.stage, zarvo::Envelope::release);
}

TEST_F(EngineVoices, MonoNoteOffUnderPedalLeavesVoiceSustained)
{
    engine.params[p::vmode] = 1.0f;
    engine.noteOn(60, 1.0f);
    engine.setSustain(true);
    engine.noteOff(60);
    EXPECT_TRUE(engine.voices[0].sustained);
    EXPECT_FALSE(engine.voices[0].gate);
    // The pedal holds the sound, not the key: the note leaves the held list, so a later note off
    // has no note 60 to return to.
    EXPECT_EQ(engine.heldNoteCount(), 0);
}

TEST_F(EngineVoices, ModeChangeWaitsForTheNextNoteOnThenSilencesAll)
{
    engine.noteOn(60, 1.0f);
    engine.noteOn(64, 1.0f);
    engine.noteOn(67, 1.0f);
    run(480);
    // The parameter is only a request. The engine keeps its own voiceMode until the next note on,
    // so the sounding chord plays on through the render.
    engine.params[p::vmode] = 1.0f;
    run(480);
    EXPECT_EQ(engine.voiceMode, 0);
    EXPECT_TRUE(engine.voices[2].active);

    engine.noteOn(70, 1.0f);
    EXPECT_EQ(engine.voiceMode, 1);
    EXPECT_TRUE(engine.voices[0].active);
    EXPECT_EQ(engine.voices[0].note, 70);
    // Voice 0 was already sounding with note 60; a level of zero shows it was silenced first
    // rather than retriggered from its old level.
    EXPECT_FLOAT_EQ(engine.voices[0].amp.level, 0.0f);
    for (int i = 1; i < zarvo::kNumVoices; ++i)
        EXPECT_FALSE(engine.voices[i].active);
}

TEST_F(EngineVoices, AllNotesOffReleasesAllSoundOffSilences)
{
    engine.noteOn(60, 1.0f);
    engine.noteOn(64, 1.0f);
    run(480);
    engine.allNotesOff();
    EXPECT_TRUE(engine.voices[0].active);
    EXPECT_EQ(engine.voices[0].amp.stage, zarvo::Envelope::release);
    EXPECT_EQ(engine.voices[1].amp.stage, zarvo::Envelope::release);

    // No render follows, so the voices must be inactive and at level zero as soon as the call
    // returns.
    engine.allSoundOff();
    for (const auto& v : engine.voices)
    {
        EXPECT_FALSE(v.active);
        EXPECT_FLOAT_EQ(v.amp.level, 0.0f);
    }
}

TEST_F(EngineVoices, FirstCallAfterPrepareSnapsSmoothersButBendRamps)
{
    engine.params[p::cutoff] = 500.0f;
    engine.params[p::volume] = 0.0f;
    engine.params[p::apos] = 0.7f;
    engine.setPitchBend(1.0f);
    // A single sample tells the two apart: a smoother that snaps is already on its target, one
    // that ramps has barely left its start. Cutoff is smoothed as log2 of the frequency.
    run(1);
    EXPECT_FLOAT_EQ(engine.modulation.cutoff, std::log2(500.0f));
    EXPECT_FLOAT_EQ(engine.modulation.gain, 1.0f);
    EXPECT_FLOAT_EQ(engine.modulation.posA, 0.7f);
    EXPECT_GT(engine.modulation.bend, 0.0f);
    EXPECT_LT(engine.modulation.bend, 0.1f);
    run(4800);
    EXPECT_NEAR(engine.modulation.bend, 2.0f, 1e-3f);

    engine.params[p::volume] = -6.0f;   // later changes glide
    run(1);
    EXPECT_GT(engine.modulation.gain, 0.9f);
}

TEST_F(EngineVoices, HeldNoteListNeverExceedsDistinctNotes)
{
    engine.params[p::vmode] = 1.0f;
    // 384 note ons reach only 128 distinct notes, so a repeated note must not add a second entry.
    for (int round = 0; round < 3; ++round)
        for (int n = 0; n < 128; ++n)
            engine.noteOn(n, 1.0f);
    EXPECT_EQ(engine.heldNoteCount(), 128);
    engine.noteOff(127);
    // After 127 goes up, the most recent note still held is 126.
    EXPECT_EQ(engine.voices[0].note, 126);
}

// A voice whose filter stops being a number (nothing the engine feeds it can
// do this; memory damage or a future bug might) silences the rest of its piece,
// stops every voice and leaves the engine playing the next note: for a voice
// alone and for a chord, whose sums are made differently.
TEST_F(EngineVoices, AFilterThatStopsBeingANumberSilencesItsPieceAndTheNextNotePlays)
{
    for (const std::vector<int>& notes : { std::vector<int> { 60 }, std::vector<int> { 48, 55, 60, 64 } })
    {
        Engine e;
        e.prepare(48000.0, 256);
        // With the effects off no tail of the earlier sound remains, so the output can be required
        // to be exactly zero.
        e.params[p::chorus] = e.params[p::dmix] = e.params[p::rmix] = 0.0f;
        for (const int note : notes)
            e.noteOn(note, 1.0f);
        testsupport::render(e, 4800);
        e.filters.ic[0][0][0] = std::numeric_limits<float>::quiet_NaN();   // voice 0's left filter

        const testsupport::Stereo out = testsupport::render(e, 256);
        EXPECT_TRUE(testsupport::allFinite(out.left) && testsupport::allFinite(out.right)) << notes.size();
        EXPECT_EQ(testsupport::peak(out.left), 0.0f) << notes.size();
        EXPECT_EQ(testsupport::peak(out.right), 0.0f) << notes.size();
        // Only voice 0 was damaged, yet the whole chord must stop.
        for (const zarvo::Voice& v : e.voices)
            EXPECT_FALSE(v.active) << notes.size();

        e.noteOn(67, 1.0f);
        const testsupport::Stereo after = testsupport::render(e, 4800);
        EXPECT_TRUE(testsupport::allFinite(after.left)) << notes.size();
        EXPECT_GT(testsupport::rms(after.left, 2400), 0.01f) << notes.size();
    }
}
