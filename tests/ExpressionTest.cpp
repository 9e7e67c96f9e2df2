/*
 * Plays notes on chosen channels with per-note expression on and checks that bend, pressure and
 * slide reach just the voices of their channel. Tests write the channel values straight into the
 * engine's expression state, as no MIDI is parsed here, then read the voices or measure the
 * rendered sound. A key is a note together with its channel, so note-offs and repeated notes must
 * match both; with the switch off the channel counts for nothing.
 */
#include "engine/Engine.h"
#include "support/Measure.h"
#include "support/Patches.h"

#include <gtest/gtest.h>

#include <cmath>

namespace p = zarvo::p;
using zarvo::ExpressionTarget;

namespace
{
constexpr double kRate = 48000.0;

struct PerNote : ::testing::Test
{
    zarvo::Engine engine;
    // Refers into engine, so engine has to be declared before it.
    zarvo::Expression& ex = engine.expression;

    // Also called again inside tests, to start each case on a cleared engine; the assignment to ex
    // drops channel values and targets left by the case before.
    void SetUp() override
    {
        engine.prepare(kRate, 256);
        patches::applyPlain(engine);
        engine.params[p::volume] = -18.0f;   // well below the output's soft clip
        ex = {};
        ex.perNote = true;
    }

    // Returns null when no active voice has both; a releasing voice still counts.
    const zarvo::Voice* voiceOn(int note, int channel) const
    {
        for (const auto& v : engine.voices)
            if (v.active && v.note == note && v.channel == channel) return &v;
        return nullptr;
    }

    int sounding() const
    {
        int n = 0;
        for (const auto& v : engine.voices) n += v.active ? 1 : 0;
        return n;
    }

    static double hzOf(double pitch) { return 440.0 * std::pow(2.0, (pitch - 69.0) / 12.0); }
};
} // namespace

TEST_F(PerNote, KeysAreANoteOnAChannel)
{
    engine.noteOn(60, 0.8f, 1);
    engine.noteOn(60, 0.8f, 2);
    EXPECT_EQ(sounding(), 2) << "the same note on two channels is two keys";
    engine.noteOff(60, 2);
    EXPECT_TRUE(voiceOn(60, 1)->gate);
    EXPECT_FALSE(voiceOn(60, 2)->gate);
    // Channel 2's voice is still releasing, so two voices remain: that one and the one taken back.
    engine.noteOn(60, 0.8f, 1);
    EXPECT_EQ(sounding(), 2) << "a key struck again takes its own voice back";

    // Off: the channel plays no part, as always.
    zarvo::Engine plain;
    plain.prepare(kRate, 256);
    plain.noteOn(60, 0.8f, 1);
    plain.noteOn(60, 0.8f, 2);
    plain.noteOff(60, 5);
    int held = 0;
    for (const auto& v : plain.voices) held += v.active && v.gate ? 1 : 0;
    EXPECT_EQ(held, 0);

    // MPE switched on while keys are down: each still ends on its own channel.
    for (const float mode : { 0.0f, 1.0f })
    {
        SCOPED_TRACE(mode);
        zarvo::Engine switched;
        switched.prepare(kRate, 256);
        switched.params[p::vmode] = mode;
        switched.noteOn(60, 0.8f, 3);
        // The switch comes after the note-on, so the engine must have stored channel 3 with the
        // note even while channels did not count.
        switched.expression.perNote = true;
        switched.noteOff(60, 4);
        EXPECT_TRUE(switched.voices[0].gate) << "another channel's key";
        switched.noteOff(60, 3);
        EXPECT_FALSE(switched.voices[0].gate);
    }
}

TEST_F(PerNote, EachNoteFollowsItsOwnChannel)
{
    struct Case
    {
        const char* name;
        float bendBefore;   // on the note's channel before its note-on
        float bendAfter;    // sent once it sounds
    };
    const Case cases[] = {
        { "bend sent after the note-on", 0.0f, 2.0f },
        { "bend sent before the note-on", -3.0f, -3.0f },
        { "full member range", 0.0f, 48.0f },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SetUp();
        // Set before the note-on, so the voice has to begin on this bend and not slide to it.
        ex.channels[3].bend = c.bendBefore;
        engine.noteOn(57, 0.8f, 3);
        engine.noteOn(64, 0.8f, 4);   // another channel: left alone
        EXPECT_FLOAT_EQ(voiceOn(57, 3)->bend, c.bendBefore) << "from the first sample";
        ex.channels[3].bend = c.bendAfter;
        const auto out = testsupport::render(engine, 48000);
        EXPECT_FLOAT_EQ(voiceOn(57, 3)->bend, c.bendAfter);
        EXPECT_FLOAT_EQ(voiceOn(64, 4)->bend, 0.0f);
        // The full range takes note 57, 220 Hz, up four octaves to 3520 Hz. The error is in cents
        // and is measured over the second half, once the bend has arrived.
        const double want = hzOf(57.0 + c.bendAfter);
        EXPECT_NEAR(1200.0 * std::log2(testsupport::preciseFrequency(out.left, kRate, want, 24000, 48000) / want), 0.0, 2.0);
    }
}

TEST_F(PerNote, NotesSharingAChannelBendTogether)
{
    engine.noteOn(60, 0.8f, 5);
    engine.noteOn(67, 0.8f, 5);
    ex.channels[5].bend = 1.5f;
    testsupport::render(engine, 4800);
    EXPECT_FLOAT_EQ(voiceOn(60, 5)->bend, 1.5f);
    EXPECT_FLOAT_EQ(voiceOn(67, 5)->bend, 1.5f);
}

TEST_F(PerNote, AStolenVoiceTakesItsNewChannelAtOnce)
{
    for (int k = 0; k < zarvo::kNumVoices; ++k) engine.noteOn(48 + k, 0.8f, k);
    ex.channels[0].bend = 5.0f;
    testsupport::render(engine, 4800);
    ex.channels[9].bend = -2.0f;
    // Nothing is rendered after the steal: a bend that moved gradually would still be near channel
    // 0's 5 semitones.
    engine.noteOn(80, 0.8f, 9);   // steals the oldest, on channel 0
    ASSERT_NE(voiceOn(80, 9), nullptr);
    EXPECT_FLOAT_EQ(voiceOn(80, 9)->bend, -2.0f);
}

TEST_F(PerNote, MonoAndLegatoFollowTheLatestKeysChannel)
{
    for (const float mode : { 1.0f, 2.0f })
    {
        SCOPED_TRACE(mode);
        SetUp();
        engine.params[p::vmode] = mode;
        engine.params[p::glide] = 0.05f;
        ex.channels[1].bend = 0.0f;
        ex.channels[2].bend = 1.0f;
        engine.noteOn(60, 0.8f, 1);
        engine.noteOn(64, 0.8f, 2);
        // Half a second is ten times the 0.05 s glide, which gives the bend time to settle.
        testsupport::render(engine, 24000);
        EXPECT_EQ(engine.voices[0].channel, 2);
        EXPECT_NEAR(engine.voices[0].bend, 1.0f, 1e-5f) << "the glide ends on the new channel's bend";
        engine.noteOff(64, 2);   // back to the held key, and its channel
        testsupport::render(engine, 24000);
        EXPECT_EQ(engine.voices[0].note, 60);
        EXPECT_EQ(engine.voices[0].channel, 1);
        EXPECT_NEAR(engine.voices[0].bend, 0.0f, 1e-5f);
        engine.noteOff(60, 2);
        EXPECT_TRUE(engine.voices[0].gate) << "a note-off on another channel is another key";
    }
}

TEST_F(PerNote, PressureAndSlideMoveTheirTargets)
{
    // The level of a held note with the pressure or slide it is given, over
    // the level without.
    const auto level = [&](ExpressionTarget pressureTo, float pressure, ExpressionTarget slideTo, float slide) {
        // A fresh start for each measurement; the level is then taken from sample 12000 on, past
        // the attack.
        SetUp();
        ex.pressureTo = pressureTo;
        ex.slideTo = slideTo;
        ex.channels[2].pressure = pressure;
        ex.channels[2].slide = slide;
        engine.noteOn(57, 0.8f, 2);
        const auto out = testsupport::render(engine, 24000);
        return testsupport::rms(out.left, 12000);
    };
    // Pressure and slide are at full here but lead nowhere, so this is the plain level.
    const float base = level(ExpressionTarget::off, 1.0f, ExpressionTarget::off, 1.0f);
    // The amounts add to a factor of 1: pressure 1 gives 2, and pressure 0 with slide -0.5 gives
    // 0.5.
    EXPECT_NEAR(level(ExpressionTarget::volume, 1.0f, ExpressionTarget::off, 0.0f) / base, 2.0f, 0.01f);
    EXPECT_NEAR(level(ExpressionTarget::volume, 0.0f, ExpressionTarget::volume, -0.5f) / base, 0.5f, 0.01f);
    EXPECT_NEAR(level(ExpressionTarget::off, 0.3f, ExpressionTarget::off, 0.5f) / base, 1.0f, 1e-6f);

    SetUp();
    ex.channels[2].slide = 0.6f;
    ex.channels[3].pressure = 1.0f;
    engine.noteOn(57, 0.8f, 2);
    testsupport::render(engine, 4800);
    // No targets were set, so this relies on slide going to the positions by default: 0.6 * 0.5 is
    // 0.3.
    EXPECT_NEAR(engine.displayPos[0], 0.3f, 1e-5f) << "slide moves the positions by half its value";

    // Pressure toward the cutoff opens the filter: more of the upper partials.
    const auto upper = [&](float pressure) {
        SetUp();
        engine.params[p::cutoff] = 400.0f;
        engine.params[p::apos] = 10.0f / 15.0f;   // ANALOG's saw: every partial
        ex.channels[2].pressure = pressure;
        engine.noteOn(45, 0.8f, 2);
        const auto out = testsupport::render(engine, 24000);
        // The 12th partial of note 45 is 1320 Hz, far above the 400 Hz cutoff, so its strength
        // shows how far the filter has opened.
        return testsupport::magnitudeAt(out.left, 110.0 * 12, kRate, 12000, 24000);
    };
    const double open = upper(1.0f), shut = upper(0.0f);
    EXPECT_GT(open, 4.0 * shut) << open << " " << shut;
}
