/*
 * Drives the whole processor the way a host does: prepare, fill a MIDI buffer, call processBlock,
 * then look at the audio and at the engine's voices and parameters. The Processor fixture carries
 * one prepared instance, and its block() plays and then empties the shared MIDI buffer, so tests
 * build up state from block to block. The MidiLearn tests make their own processors inside a
 * private configuration folder, because a new instance reads the user's default controllers when
 * it is built.
 */
#include "processor/MivoProcessor.h"
#include "support/RealtimeScope.h"

#include <gtest/gtest.h>

#include <memory>

namespace p = zarvo::p;

namespace
{
constexpr int kBlock = 256;

// While bpm is empty, the position it returns carries no tempo, which is how a host without one
// looks to the processor.
struct TempoHead : juce::AudioPlayHead
{
    juce::Optional<double> bpm;
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        if (bpm) info.setBpm(*bpm);
        return info;
    }
};

struct Processor : ::testing::Test
{
    // Built through createPluginFilter, the function a plugin wrapper calls. base owns the object
    // and proc refers into it, so base has to be declared first; a factory returning another type
    // would make the reference cast throw.
    std::unique_ptr<juce::AudioProcessor> base { createPluginFilter() };
    MivoProcessor& proc = dynamic_cast<MivoProcessor&>(*base);
    juce::AudioBuffer<float> buffer { 2, kBlock };
    juce::MidiBuffer midi;

    void SetUp() override { proc.prepareToPlay(48000.0, kBlock); }

    // Writes bytes as they stand, which allows messages the MidiMessage helpers are not meant to
    // build, such as note number 200, and keeps positions outside the block.
    void addRaw(std::initializer_list<juce::uint8> bytes, int pos)
    {
        const std::vector<juce::uint8> data(bytes);
        midi.addEvent(data.data(), int(data.size()), pos);
    }

    // Events are cleared after the call so that the next block does not play them again. The
    // buffer keeps its channel count and its memory when it shrinks, and a length of 0 is allowed.
    void block(int samples = kBlock)
    {
        buffer.setSize(buffer.getNumChannels(), samples, false, false, true);
        proc.processBlock(buffer, midi);
        midi.clear();
    }

    const zarvo::Engine& engine() { return proc.getEngine(); }

    // Amplitude level of a voice whose attack started `samples` ago from 0.
    float attackLevelAfter(int samples)
    {
        // A separate envelope with the engine's own settings, stepped once per sample, gives the
        // expected level without repeating the curve's formula here. It reads the engine's current
        // parameters, so call it once the block under test has run.
        zarvo::Envelope env;
        env.prepare(48000.0f);
        const float* prm = engine().params;
        env.setParameters(prm[p::aa], prm[p::ad], prm[p::as], prm[p::ar]);
        env.start();
        for (int i = 0; i < samples; ++i) env.step();
        return env.level;
    }
};
} // namespace

TEST_F(Processor, IdentityAndBuses)
{
    EXPECT_EQ(proc.getName(), "Zarvo Wave");
    EXPECT_TRUE(proc.acceptsMidi());
    EXPECT_FALSE(proc.producesMidi());
    EXPECT_FALSE(proc.isMidiEffect());
    EXPECT_TRUE(proc.hasEditor());
    EXPECT_DOUBLE_EQ(proc.getTailLengthSeconds(), 12.0);
    EXPECT_EQ(proc.getTotalNumInputChannels(), 0);
    EXPECT_EQ(proc.getTotalNumOutputChannels(), 2);

    // The layout lists no input bus because the bus counts have to match the processor's own.
    // Asking whether it is supported does not switch the processor to it.
    juce::AudioProcessor::BusesLayout layout;
    layout.outputBuses.add(juce::AudioChannelSet::stereo());
    EXPECT_TRUE(proc.checkBusesLayoutSupported(layout));
    layout.outputBuses.getReference(0) = juce::AudioChannelSet::mono();
    EXPECT_TRUE(proc.checkBusesLayoutSupported(layout));
    layout.outputBuses.getReference(0) = juce::AudioChannelSet::quadraphonic();
    EXPECT_FALSE(proc.checkBusesLayoutSupported(layout));
    layout.outputBuses.getReference(0) = juce::AudioChannelSet::disabled();
    EXPECT_FALSE(proc.checkBusesLayoutSupported(layout));
}

TEST_F(Processor, NoteOnIsAppliedAtItsSamplePosition)
{
    midi.addEvent(juce::MidiMessage::noteOn(3, 60, juce::uint8(127)), 100);
    block();
    const auto& v = engine().voices[0];
    ASSERT_TRUE(v.active);
    EXPECT_EQ(v.note, 60);
    EXPECT_FLOAT_EQ(v.velocity, 1.0f);
    // The note sits at sample 100, so 256 - 100 = 156 envelope steps have run. A note applied at
    // the start of the block would show the level after 256.
    EXPECT_FLOAT_EQ(v.amp.level, attackLevelAfter(kBlock - 100));
}

TEST_F(Processor, EventsOutsideTheBlockAreClampedIntoIt)
{
    addRaw({ 0x90, 60, 100 }, -50);    // before the block: sounds from sample 0
    addRaw({ 0x90, 62, 100 }, kBlock + 40);  // after it: applied once the block is rendered
    block();
    EXPECT_FLOAT_EQ(engine().voices[0].amp.level, attackLevelAfter(kBlock));
    ASSERT_TRUE(engine().voices[1].active);
    EXPECT_EQ(engine().voices[1].note, 62);
    // The voice has started but has had no step, since the event was applied after the last
    // sample; it begins to rise in the next block.
    EXPECT_FLOAT_EQ(engine().voices[1].amp.level, 0.0f);
}

TEST_F(Processor, NoteOnAndOffAtTheSameSampleRenderNothingBetween)
{
    // MidiBuffer keeps events at the same position in the order they were added, so the note-on is
    // handled before the note-off.
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, juce::uint8(90)), 10);
    midi.addEvent(juce::MidiMessage::noteOff(1, 60), 10);
    block();
    EXPECT_FALSE(engine().voices[0].active);   // released from level 0: ends at once
}

TEST_F(Processor, MidiMessagesMapToEngineOperations)
{
    addRaw({ 0x95, 64, 0 }, 0);   // velocity 0 is a note-off
    midi.addEvent(juce::MidiMessage::noteOn(1, 64, juce::uint8(64)), 0);
    block();
    EXPECT_NEAR(engine().voices[0].velocity, 64.0f / 127.0f, 1e-7f);
    // The note began on channel 1 and is released from channel 6, so these notes are matched by
    // number and not by channel. The gate is checked because the voice may still be sounding its
    // release.
    addRaw({ 0x95, 64, 0 }, 0);
    block();
    EXPECT_FALSE(engine().voices[0].gate);

    addRaw({ 0x90, 200, 100 }, 0);   // note numbers beyond 127 are ignored
    block();
    for (const auto& v : engine().voices)
        EXPECT_NE(v.note, 200);

    struct Bend { juce::uint8 lsb, msb; float value; };
    // The two 7-bit halves make lsb + 128 * msb, and the bend is (that - 8192) / 8192. 64 * 128 =
    // 8192 gives 0, while the largest value, 16383, gives 8191/8192, so the bend reaches -1 but
    // not +1.
    const Bend bends[] = { { 0, 64, 0.0f }, { 0, 0, -1.0f }, { 127, 127, 8191.0f / 8192.0f } };
    for (const Bend& b : bends)
    {
        addRaw({ 0xE7, b.lsb, b.msb }, 3);
        block();
        EXPECT_FLOAT_EQ(engine().pitchBend, b.value);
    }

    midi.addEvent(juce::MidiMessage::controllerEvent(2, 1, 127), 0);
    // The sustain pedal counts as down from 64 upwards; 63 below is the highest value that lifts
    // it.
    midi.addEvent(juce::MidiMessage::controllerEvent(2, 64, 64), 0);
    block();
    EXPECT_FLOAT_EQ(engine().modWheel, 1.0f);
    EXPECT_TRUE(engine().sustainDown);
    midi.addEvent(juce::MidiMessage::controllerEvent(2, 64, 63), 0);
    block();
    EXPECT_FALSE(engine().sustainDown);

    midi.addEvent(juce::MidiMessage::noteOn(1, 70, juce::uint8(100)), 0);
    // Ten samples of attack lift the level above 0, so all notes off leaves the voice in its
    // release. Controller 120, all sound off, must then end it without waiting for the release to
    // finish.
    midi.addEvent(juce::MidiMessage::controllerEvent(16, 123, 0), 10);
    block();
    EXPECT_EQ(engine().voices[0].amp.stage, zarvo::Envelope::release);
    midi.addEvent(juce::MidiMessage::controllerEvent(16, 120, 0), 0);
    block();
    for (const auto& v : engine().voices)
        EXPECT_FALSE(v.active);
}

TEST_F(Processor, ZeroSampleBlockAppliesEventsAndPublishes)
{
    // 5 is a marker that the block has to overwrite. If an empty block returned early, the old
    // level would remain.
    proc.shownLevel.store(5.0f);
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, juce::uint8(100)), 0);
    block(0);
    EXPECT_TRUE(engine().voices[0].active);
    EXPECT_FLOAT_EQ(proc.shownLevel.load(), engine().meter);
}

TEST_F(Processor, HostTempoIsTakenOnlyInsideItsBounds)
{
    TempoHead head;
    proc.setPlayHead(&head);
    block();
    EXPECT_FLOAT_EQ(engine().tempo, 120.0f);   // no tempo on the play head

    struct Case { double bpm; float expected; };
    // Both bounds are exclusive, and a refused tempo keeps the last accepted one, so the order of
    // the cases matters: 20.5 is taken, 20 and 400 leave it in place, and 399 replaces it.
    const Case cases[] = { { 20.5, 20.5f }, { 20.0, 20.5f }, { 400.0, 20.5f }, { 399.0, 399.0f } };
    for (const Case& c : cases)
    {
        head.bpm = c.bpm;
        block();
        EXPECT_FLOAT_EQ(engine().tempo, c.expected) << c.bpm;
    }
    // The play head is a local and is gone before the fixture's processor is, so the pointer is
    // withdrawn first.
    proc.setPlayHead(nullptr);
}

TEST_F(Processor, ParameterChangesReachTheEngineAtTheNextBlock)
{
    auto* cutoff = proc.apvts.getParameter("cutoff");
    cutoff->setValueNotifyingHost(cutoff->convertTo0to1(440.0f));
    // The engine works on its own copy of the values, taken when a block runs. Until then it still
    // holds the default.
    EXPECT_FLOAT_EQ(engine().params[p::cutoff], 6000.0f);
    block();
    EXPECT_FLOAT_EQ(engine().params[p::cutoff], 440.0f);
}

TEST_F(Processor, PreparingAgainSilencesVoices)
{
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, juce::uint8(100)), 0);
    block();
    ASSERT_TRUE(engine().voices[0].active);
    proc.prepareToPlay(44100.0, 512);
    EXPECT_FALSE(engine().voices[0].active);
    EXPECT_FLOAT_EQ(engine().sampleRate, 44100.0f);
}

TEST_F(Processor, ProcessBlockNeitherAllocatesNorLocksAfterPrepare)
{
    juce::MidiBuffer events;
    events.ensureSize(4096);
    for (int i = 0; i < 16; ++i)
        events.addEvent(juce::MidiMessage::noteOn(1, 48 + i, juce::uint8(100)), i * 13);
    events.addEvent(juce::MidiMessage::pitchWheel(1, 100), 200);
    events.addEvent(juce::MidiMessage::controllerEvent(1, 64, 127), 210);
    // MPE switched on by its configuration message, per-note expression, and
    // a key retuned by the tuning standard.
    for (const auto& [number, value] : { std::pair { 101, 0 }, { 100, 6 }, { 6, 15 } })
        events.addEvent(juce::MidiMessage::controllerEvent(1, number, value), 220);
    // The message above makes the channels after channel 1 carry one note each. Bend, pressure and
    // controller 74 on channel 2 come before that channel's note-on at 224, which is how MPE
    // senders set a note's starting expression.
    events.addEvent(juce::MidiMessage::pitchWheel(2, 9000), 221);
    events.addEvent(juce::MidiMessage::channelPressureChange(2, 90), 222);
    events.addEvent(juce::MidiMessage::controllerEvent(2, 74, 100), 223);
    events.addEvent(juce::MidiMessage::noteOn(2, 70, juce::uint8(100)), 224);
    const juce::uint8 retune[] = { 0xF0, 0x7F, 0x7F, 0x08, 0x02, 0x00, 0x01, 70, 70, 0x20, 0x00, 0xF7 };
    events.addEvent(retune, int(sizeof retune), 225);
    juce::MidiBuffer offs;
    offs.ensureSize(4096);
    for (int i = 0; i < 16; ++i)
        offs.addEvent(juce::MidiMessage::noteOff(1, 48 + i), i * 7);

    long allocations = 0, locks = 0;
    for (int b = 0; b < 50; ++b)
    {
        // The on-screen keyboard, played between blocks as the message
        // thread would, with the host's notes shown on it.
        if (b % 5 == 0) proc.keyboardState.noteOn(1, 72 + b % 12, 0.8f);
        // Channel 0 means all channels to MidiKeyboardState. The periods 5, 7 and 11 share no
        // factor, so keyboard, tuning and MPE changes meet in many different combinations over the
        // 50 blocks.
        if (b % 5 == 3) proc.keyboardState.allNotesOff(0);
        proc.keyboardLink.showHostNotes();
        // A tuning loaded, and MPE switched, between blocks.
        if (b % 7 == 1) proc.tuning.useScale("Fifths\n2\n3/2\n2/1\n", "fifths");
        if (b % 7 == 4) proc.tuning.reset();
        // The first time is before block 6, an even one, so the configuration message in that
        // block's events switches MPE on again while it is being processed.
        if (b % 11 == 6) proc.mpe.setEnabled(false);

        // Opened after the work that belongs to the message thread, so the counts cover
        // processBlock alone. The very first block is counted too, with no warm-up allowed.
        testsupport::RealtimeScope scope;
        proc.processBlock(buffer, (b % 2 == 0) ? events : offs);
        allocations += scope.allocations();
        locks += scope.locks();
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(locks, 0);
}

TEST_F(Processor, OnScreenKeysPlayAndShowTheHostsNotes)
{
    proc.keyboardState.noteOn(1, 60, 0.8f);
    block();
    ASSERT_TRUE(engine().voices[0].active);
    EXPECT_EQ(engine().voices[0].note, 60);
    // 0.8 * 127 = 101.6 rounds to 102, so a screen key and a hardware key of the same strength
    // sound alike.
    EXPECT_FLOAT_EQ(engine().voices[0].velocity, 102.0f / 127.0f);   // as the MIDI byte a key would send

    midi.addEvent(juce::MidiMessage::noteOn(3, 64, juce::uint8(90)), 10);
    block();
    proc.keyboardLink.showHostNotes();
    // The mask 0xFFFF covers all 16 channels, so the test does not depend on the channel under
    // which host notes are shown.
    EXPECT_TRUE(proc.keyboardState.isNoteOnForChannels(0xFFFF, 64));
    int sounding = 0;
    for (const auto& voice : engine().voices) sounding += voice.active ? 1 : 0;
    EXPECT_EQ(sounding, 2) << "a note shown on the keys is not played again";

    proc.keyboardState.noteOff(1, 60, 0.0f);
    midi.addEvent(juce::MidiMessage::noteOff(3, 64), 0);
    block();
    proc.keyboardLink.showHostNotes();
    EXPECT_FALSE(proc.keyboardState.isNoteOnForChannels(0xFFFF, 64));
    EXPECT_FALSE(proc.keyboardState.isNoteOnForChannels(0xFFFF, 60));
    // Gates are checked rather than active voices, since released voices may still be fading out.
    for (const auto& voice : engine().voices) EXPECT_FALSE(voice.gate);

    midi.addEvent(juce::MidiMessage::noteOn(1, 50, juce::uint8(90)), 0);
    block();
    proc.keyboardLink.showHostNotes();
    // No note-off for key 50 is sent, so the shown key has to be lifted by the all-notes-off
    // message itself.
    midi.addEvent(juce::MidiMessage::allNotesOff(1), 0);
    block();
    proc.keyboardLink.showHostNotes();
    EXPECT_FALSE(proc.keyboardState.isNoteOnForChannels(0xFFFF, 50));
}

TEST_F(Processor, MonoBusCarriesTheAverageOfBothSides)
{
    auto* width = proc.apvts.getParameter("uniwide");
    width->setValueNotifyingHost(1.0f);   // unison copies spread: the sides differ
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, juce::uint8(100)), 0);
    block();
    // auto makes a full copy, not a reference. Putting it back before the mono render starts both
    // renders from the same oscillator and envelope state; without that the second would continue
    // where the first ended and could not be compared.
    const auto stereoBase = proc.getEngine();   // the same engine state rendered two ways

    juce::AudioBuffer<float> stereo(2, kBlock), mono(1, kBlock);
    juce::MidiBuffer none;
    proc.processBlock(stereo, none);
    proc.getEngine() = stereoBase;
    proc.processBlock(mono, none);

    float diff = 0.0f, level = 0.0f;
    for (int i = 0; i < kBlock; ++i)
    {
        const float expected = 0.5f * stereo.getSample(0, i) + 0.5f * stereo.getSample(1, i);
        diff = std::max(diff, std::fabs(mono.getSample(0, i) - expected));
        level = std::max(level, std::fabs(stereo.getSample(0, i) - stereo.getSample(1, i)));
    }
    // Makes sure the sides really differ. If they were equal, a mono output that merely copied the
    // left side would pass the check below.
    EXPECT_GT(level, 1e-3f);
    EXPECT_LT(diff, 1e-6f);
}

TEST_F(Processor, NonFiniteOrHugeParameterValuesNeverReachTheEngine)
{
    auto* cutoff = proc.apvts.getParameter("cutoff");
    auto* volume = proc.apvts.getParameter("volume");
    cutoff->setValueNotifyingHost(std::nanf(""));
    volume->setValueNotifyingHost(1.0e30f);
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, juce::uint8(100)), 0);
    block();
    EXPECT_FLOAT_EQ(engine().params[p::cutoff], 6000.0f);   // not a number: the default
    EXPECT_FLOAT_EQ(engine().params[p::volume], 12.0f);     // beyond the range: its edge
    for (int b = 0; b < 20; ++b)
    {
        block();
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < kBlock; ++i)
            {
                // ASSERT stops at the first bad sample, where EXPECT could report up to 10240 of
                // them. The limit of 1 has to hold although the volume stands at +12 dB, a gain of
                // about 4.
                ASSERT_TRUE(std::isfinite(buffer.getSample(ch, i)));
                ASSERT_LE(std::fabs(buffer.getSample(ch, i)), 1.0f);
            }
    }
    // Silence would satisfy both checks above, so the note must also be heard.
    EXPECT_GT(buffer.getMagnitude(0, kBlock), 0.01f);
}

namespace
{
float rms(const juce::AudioBuffer<float>& b)
{
    return b.getRMSLevel(0, 0, b.getNumSamples());
}

// The configuration folder as the given one while it lives, so that no
// user's own default controllers reach a test and none is written there.
struct PrivateConfig
{
    // The members are initialised in this order, before the constructor body runs, so the old
    // value is read before it is replaced. The variable belongs to the whole process: declare this
    // object ahead of any processor, so that it also outlives it.
    juce::TemporaryFile folder;
    const juce::String before = juce::SystemStats::getEnvironmentVariable("XDG_CONFIG_HOME", {});
    // An unset variable and an empty one both read as an empty string, so this flag decides
    // whether the destructor sets the old value or removes the variable.
    const bool had = std::getenv("XDG_CONFIG_HOME") != nullptr;
    PrivateConfig()
    {
        folder.getFile().createDirectory();
        ::setenv("XDG_CONFIG_HOME", folder.getFile().getFullPathName().toRawUTF8(), 1);
    }
    ~PrivateConfig()
    {
        folder.getFile().deleteRecursively();
        had ? ::setenv("XDG_CONFIG_HOME", before.toRawUTF8(), 1) : ::unsetenv("XDG_CONFIG_HOME");
    }
};
} // namespace

TEST(MidiLearn, ALearnedControllerMovesItsParameterAndTheSoundFollows)
{
    const PrivateConfig config;
    MivoProcessor proc;
    proc.prepareToPlay(48000.0, kBlock);
    juce::AudioBuffer<float> buffer(2, kBlock);
    const int cutoff = zarvo::paramIndex("cutoff");
    auto* cutoffParam = proc.apvts.getParameter("cutoff");
    // The events go into the first block at sample 0, in the order given, and the remaining blocks
    // run without any. The result joins all blocks, so a level can be measured over a longer
    // stretch: 40 blocks are 10240 samples, about 0.21 s.
    auto play = [&](std::initializer_list<juce::MidiMessage> events, int blocks = 1) {
        juce::MidiBuffer midi;
        for (const auto& e : events) midi.addEvent(e, 0);
        juce::AudioBuffer<float> out(2, kBlock * blocks);
        for (int b = 0; b < blocks; ++b)
        {
            proc.processBlock(buffer, midi);
            midi.clear();
            for (int ch = 0; ch < 2; ++ch) out.copyFrom(ch, b * kBlock, buffer, ch, 0, kBlock);
        }
        return out;
    };

    // Armed from the knob's menu, the next controller moved takes the knob.
    proc.midiLearn.learn(cutoff);
    // The controller stands before the note, so the note starts with the filter already at its
    // lowest, 20 Hz.
    play({ juce::MidiMessage::controllerEvent(3, 74, 0), juce::MidiMessage::noteOn(1, 48, juce::uint8(110)) });
    EXPECT_EQ(proc.midiLearn.controllerOf(cutoff), 74);
    EXPECT_EQ(proc.midiLearn.learning(), MidiLearn::kNone);
    EXPECT_FLOAT_EQ(proc.getEngine().params[cutoff], 20.0f);   // at once, in this block
    const float dark = rms(play({}, 40));
    // Learned from channel 3 and moved from channel 1: the controller is known by its number,
    // whatever its channel.
    play({ juce::MidiMessage::controllerEvent(1, 74, 127) });
    const float bright = rms(play({}, 40));
    EXPECT_GT(bright, 10.0f * dark) << "dark " << dark << ", bright " << bright;

    // The host and the editor learn it from the message thread, as an edit.
    proc.midiLearn.tellHost();
    EXPECT_FLOAT_EQ(cutoffParam->convertFrom0to1(cutoffParam->getValue()), 20000.0f);
    EXPECT_FLOAT_EQ(proc.apvts.getRawParameterValue("cutoff")->load(), 20000.0f);

    // The mod wheel keeps its meaning until it is learned on purpose.
    play({ juce::MidiMessage::controllerEvent(1, 1, 127) });
    EXPECT_FLOAT_EQ(proc.getEngine().modWheel, 1.0f);
    const int reso = zarvo::paramIndex("reso");
    proc.midiLearn.learn(reso);
    play({ juce::MidiMessage::controllerEvent(1, 1, 0) });
    // While controller 1 is learned it moves the resonance and no longer reaches the wheel, which
    // stays at 1. After forget() the same message sets the wheel to 0.
    EXPECT_FLOAT_EQ(proc.getEngine().modWheel, 1.0f);
    EXPECT_FLOAT_EQ(proc.getEngine().params[reso], 0.0f);
    proc.midiLearn.forget(reso);
    play({ juce::MidiMessage::controllerEvent(1, 1, 0) });
    EXPECT_FLOAT_EQ(proc.getEngine().modWheel, 0.0f);

    // Channel mode messages are never taken.
    proc.midiLearn.learn(reso);
    play({ juce::MidiMessage::controllerEvent(1, 123, 0) });
    EXPECT_EQ(proc.midiLearn.controllerOf(reso), MidiLearn::kNone);
    // The refused message leaves learning armed. Without this call, controller 74 in the next step
    // would be taken for the resonance and would stop moving the cutoff.
    proc.midiLearn.stopLearning();

    // A move the host was never told gives way to the parameter's own value
    // once a restore drops it, even a restore that changes no value.
    juce::MemoryBlock state;
    proc.getStateInformation(state);
    play({ juce::MidiMessage::controllerEvent(1, 74, 0) });
    // The parameter still says 20000 Hz, so these blocks show that the engine keeps the untold
    // move and does not copy the old value back over it.
    play({}, 2);
    EXPECT_FLOAT_EQ(proc.getEngine().params[cutoff], 20.0f);
    proc.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    play({}, 2);
    EXPECT_FLOAT_EQ(proc.getEngine().params[cutoff], 20000.0f);

    // Moving a learned controller allocates nothing on the audio thread.
    juce::MidiBuffer sweep;
    sweep.ensureSize(4096);
    // 64 moves spaced 4 samples apart end at sample 252, inside the block, with values from 0 to
    // 126.
    for (int i = 0; i < 64; ++i) sweep.addEvent(juce::MidiMessage::controllerEvent(1, 74, i * 2), i * 4);
    testsupport::RealtimeScope scope;
    for (int b = 0; b < 20; ++b) proc.processBlock(buffer, sweep);
    EXPECT_EQ(scope.allocations(), 0);
    EXPECT_EQ(scope.locks(), 0);
}

TEST(MidiLearn, LearnedControllersTravelWithTheStateAndAsTheUsersDefault)
{
    const PrivateConfig config;
    const int cutoff = zarvo::paramIndex("cutoff"), volume = zarvo::paramIndex("volume");
    juce::MemoryBlock plain, learned;
    {
        MivoProcessor fresh;
        fresh.getStateInformation(plain);   // no controllers: the state is as it always was
        auto xml = juce::AudioProcessor::getXmlFromBinary(plain.getData(), int(plain.getSize()));
        ASSERT_NE(xml, nullptr);
        EXPECT_EQ(xml->getNumChildElements(), zarvo::kNumParams);
        EXPECT_EQ(xml->getChildByName("MIDI_LEARN"), nullptr);

        // handleController writes the new value into an array of parameter values. No audio runs
        // here, so a throwaway array takes the engine's place.
        float params[zarvo::kNumParams] = {};
        fresh.midiLearn.learn(cutoff);
        fresh.midiLearn.handleController(74, 10, params);
        fresh.midiLearn.learn(volume);
        fresh.midiLearn.handleController(7, 100, params);
        fresh.getStateInformation(learned);
        xml = juce::AudioProcessor::getXmlFromBinary(learned.getData(), int(learned.getSize()));
        auto* map = xml->getChildByName("MIDI_LEARN");
        ASSERT_NE(map, nullptr);
        // Entries follow controller number, not the order of learning: 74 was learned first but
        // comes after 7. They name parameters by id, so a stored map does not depend on row
        // positions.
        EXPECT_EQ(map->toString(juce::XmlElement::TextFormat().singleLine().withoutHeader()),
                  "<MIDI_LEARN><CC number=\"7\" param=\"volume\"/><CC number=\"74\" param=\"cutoff\"/></MIDI_LEARN>");
        EXPECT_TRUE(fresh.midiLearn.keepAsDefault());
    }

    // A session recalls them; a new instance starts from the user's default;
    // a state without any keeps what the instance has.
    MivoProcessor other;
    EXPECT_EQ(other.midiLearn.controllerOf(cutoff), 74);   // the default
    // The default has already given this instance controller 74, so it is forgotten first; finding
    // it again then proves that the state brought it back.
    other.midiLearn.forget(cutoff);
    ASSERT_TRUE(other.restoreState(learned.getData(), int(learned.getSize())));
    EXPECT_EQ(other.midiLearn.controllerOf(cutoff), 74);
    EXPECT_EQ(other.midiLearn.controllerOf(volume), 7);
    other.midiLearn.forget(volume);
    ASSERT_TRUE(other.restoreState(plain.getData(), int(plain.getSize())));
    EXPECT_EQ(other.midiLearn.controllerOf(cutoff), 74);
    // The volume's controller was forgotten just before, and a state without a map must not bring
    // it back from the user's default.
    EXPECT_EQ(other.midiLearn.controllerOf(volume), MidiLearn::kNone);

    // The restored tree does not carry the element on: a later save writes the current ones.
    juce::MemoryBlock again;
    other.getStateInformation(again);
    const auto xml = juce::AudioProcessor::getXmlFromBinary(again.getData(), int(again.getSize()));
    // One entry, the cutoff. Had the restored element been kept in the tree, the forgotten volume
    // controller could return with the next save.
    EXPECT_EQ(xml->getChildByName("MIDI_LEARN")->getNumChildElements(), 1);

    MidiLearn::defaultsFile().deleteFile();
    MivoProcessor clean;
    EXPECT_EQ(clean.midiLearn.controllerOf(cutoff), MidiLearn::kNone);
}
