/*
 * Sends MIDI messages through the complete plug-in processor and checks what arrives in its
 * engine: MPE zones with their per-channel expression, retuned keys, and both settings in the
 * saved state. A message waits in the MIDI buffer until processBlock takes it, so a block is run
 * before the engine is read. Steps and cases in a table run in order on one processor, each
 * starting from what the one before left. MIDI channels count from 1, the engine's channel array
 * from 0.
 */
#include "processor/MivoProcessor.h"
#include "support/Measure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace p = zarvo::p;

namespace
{
constexpr int kBlock = 256;
constexpr double kRate = 48000.0;

struct Expressive : ::testing::Test
{
    // The plug-in is made through the factory function that a host's wrapper calls, and proc
    // refers to the same object, so base must be declared first. The cast throws if the factory
    // returns another type.
    std::unique_ptr<juce::AudioProcessor> base { createPluginFilter() };
    MivoProcessor& proc = dynamic_cast<MivoProcessor&>(*base);
    juce::AudioBuffer<float> buffer { 2, kBlock };
    juce::MidiBuffer midi;

    void SetUp() override { proc.prepareToPlay(kRate, kBlock); }

    // Plays the messages at the start of one block.
    void play(std::initializer_list<juce::MidiMessage> messages)
    {
        // The buffer keeps messages at the same position in the order they were added, which
        // matters for controller sequences. It is cleared after the block so that the next one
        // does not play them again.
        for (const auto& m : messages) midi.addEvent(m, 0);
        proc.processBlock(buffer, midi);
        midi.clear();
    }

    // An MPE Configuration Message on a manager channel (1 or 16).
    static std::vector<juce::MidiMessage> configure(int channel, int members)
    {
        // Controllers 101 and 100 select registered parameter 6, the MPE configuration, and data
        // entry on controller 6 carries the number of member channels; 0 turns the zone off.
        return { juce::MidiMessage::controllerEvent(channel, 101, 0), juce::MidiMessage::controllerEvent(channel, 100, 6),
                 juce::MidiMessage::controllerEvent(channel, 6, members) };
    }
    static std::vector<juce::MidiMessage> bendRange(int channel, int semitones)
    {
        return { juce::MidiMessage::controllerEvent(channel, 101, 0), juce::MidiMessage::controllerEvent(channel, 100, 0),
                 juce::MidiMessage::controllerEvent(channel, 6, semitones) };
    }
    // Takes a list built at run time. An empty list still renders a block, which lets a case check
    // that nothing moved.
    void playAll(const std::vector<juce::MidiMessage>& messages)
    {
        for (const auto& m : messages) midi.addEvent(m, 0);
        proc.processBlock(buffer, midi);
        midi.clear();
    }

    const zarvo::Engine& engine() { return proc.getEngine(); }
    float bendOf(int channel) { return engine().expression.channels[channel - 1].bend; }

    // Renders seconds of sound, left channel.
    std::vector<float> render(double seconds)
    {
        std::vector<float> out;
        for (int done = 0; done < int(seconds * kRate); done += kBlock)
        {
            proc.processBlock(buffer, midi);
            midi.clear();
            out.insert(out.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + kBlock);
        }
        return out;
    }

    void plainSound()
    {
        for (const auto& [id, value] : { std::pair { "uni", 0.0f }, { "blvl", 0.0f }, { "chorus", 0.0f }, { "rmix", 0.0f },
                                         { "dmix", 0.0f } })
        {
            auto* parameter = proc.apvts.getParameter(id);
            // The host's side of a parameter runs from 0 to 1, so the plain value is converted
            // before it is set.
            parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
        }
    }
};

// Bend has 14 bits with the centre at 0x2000, 8192: the top value 16383 lies 8191 steps above it,
// so a full bend comes to slightly less than 1.
const juce::MidiMessage bendTop(int channel) { return juce::MidiMessage::pitchWheel(channel, 0x3FFF); }
constexpr float kTop = 8191.0f / 8192.0f;
} // namespace

TEST_F(Expressive, TheConfigurationMessageLaysOutTheZones)
{
    EXPECT_FALSE(proc.mpe.enabled) << "off by default";
    struct Step
    {
        const char* name;
        int channel, members;
        bool on;
        int lower, upper;
    };
    // Two managers leave 14 of the 16 channels for members, so 4 upper members cut the lower zone
    // from 15 to 10. The last step names a member channel and must change nothing.
    const Step steps[] = {
        { "lower zone of all channels", 1, 15, true, 15, 0 },
        { "an upper zone takes from the lower", 16, 4, true, 10, 4 },
        { "the lower zone shrinks", 1, 3, true, 3, 4 },
        { "lower zone off, upper left", 1, 0, true, 0, 4 },
        { "both off: MPE off", 16, 0, false, 0, 0 },
        { "a member channel cannot configure", 5, 7, false, 0, 0 },
    };
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.name);
        playAll(configure(s.channel, s.members));
        EXPECT_EQ(proc.mpe.enabled.load(), s.on);
        EXPECT_EQ(proc.mpe.lowerMembers.load(), s.lower);
        EXPECT_EQ(proc.mpe.upperMembers.load(), s.upper);
        EXPECT_EQ(engine().expression.perNote, s.on);
    }
}

TEST_F(Expressive, EachChannelBendsItsNotesOverItsRange)
{
    playAll(configure(1, 15));
    struct Case
    {
        const char* name;
        std::vector<juce::MidiMessage> messages;
        int channel;
        float bend;   // semitones on that channel afterwards
    };
    // No wheel moves between the manager's bend and the last case, so a new range has to rescale
    // bends already held: channel 2 goes from 48 + 2 to 12 + 2 semitones when channel 4 sets the
    // member range. The new configuration brings back 48 and 2 with the wheels still at the top.
    const Case cases[] = {
        { "a member's bend, 48 semitones", { bendTop(2) }, 2, 48.0f * kTop },
        { "another member stays", {}, 3, 0.0f },
        { "the manager's bend, 2 semitones, moves every member", { bendTop(1) }, 3, 2.0f * kTop },
        { "and adds to a member's own", {}, 2, 50.0f * kTop },
        { "RPN 0 on a member sets the zone's range", bendRange(4, 12), 2, (12.0f + 2.0f) * kTop },
        { "the manager's own range", bendRange(1, 7), 5, 7.0f * kTop },
        { "a new configuration restores both ranges", configure(1, 15), 2, 50.0f * kTop },
        { "the wheel back to the centre", { juce::MidiMessage::pitchWheel(1, 0x2000), juce::MidiMessage::pitchWheel(2, 0x2000) },
          2, 0.0f },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        playAll(c.messages);
        EXPECT_NEAR(bendOf(c.channel), c.bend, 1e-4f);
    }
    EXPECT_FLOAT_EQ(engine().pitchBend, 0.0f) << "with MPE on, no bend is the whole instrument's";
}

TEST_F(Expressive, PressureAndSlideReachTheirChannelOnlyWithMpeOn)
{
    play({ juce::MidiMessage::channelPressureChange(3, 127), juce::MidiMessage::controllerEvent(3, 74, 127),
           juce::MidiMessage::pitchWheel(3, 0x3FFF) });
    EXPECT_FLOAT_EQ(engine().expression.channels[2].pressure, 0.0f) << "off: ignored, as always";
    EXPECT_FLOAT_EQ(engine().expression.channels[2].slide, 0.0f);
    EXPECT_FLOAT_EQ(engine().pitchBend, kTop) << "off: the one bend of every note";

    proc.mpe.setEnabled(true);
    // Controller 74 counts from its centre of 64: 0 gives -1 and 96, 32 steps above it, gives 0.5.
    // Pressure runs from 0 to 1, with 127 at the top.
    play({ juce::MidiMessage::channelPressureChange(3, 127), juce::MidiMessage::controllerEvent(3, 74, 0),
           juce::MidiMessage::controllerEvent(4, 74, 96) });
    EXPECT_EQ(proc.mpe.lowerMembers.load(), 15) << "the switch lays out a lower zone of every channel";
    EXPECT_FLOAT_EQ(engine().expression.channels[2].pressure, 1.0f);
    EXPECT_FLOAT_EQ(engine().expression.channels[2].slide, -1.0f);
    EXPECT_FLOAT_EQ(engine().expression.channels[3].slide, 0.5f);
    EXPECT_FLOAT_EQ(engine().pitchBend, 0.0f);
}

TEST_F(Expressive, WithBothOffEveryChannelPlaysAlike)
{
    // Today's instrument: a note-off on any channel ends the note, and the
    // sound of a chord does not depend on its channels.
    const auto chord = [&](bool spread) {
        // Each run gets its own processor, so both start from the same state and can be compared
        // sample for sample.
        MivoProcessor fresh;
        fresh.prepareToPlay(kRate, kBlock);
        juce::MidiBuffer events;
        for (int k = 0; k < 4; ++k) events.addEvent(juce::MidiMessage::noteOn(spread ? k + 2 : 1, 48 + 4 * k, juce::uint8(100)), 0);
        // 0x3000 is half of the upward bend. The note-off ends 52, the second key, which the
        // spread chord plays on channel 3 and not on 7. All these events fall within the first
        // block of 256.
        events.addEvent(juce::MidiMessage::pitchWheel(spread ? 9 : 1, 0x3000), 100);
        events.addEvent(juce::MidiMessage::noteOff(spread ? 7 : 1, 52), 200);
        std::vector<float> out;
        for (int b = 0; b < 40; ++b)
        {
            fresh.processBlock(buffer, events);
            events.clear();
            out.insert(out.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + kBlock);
        }
        return out;
    };
    EXPECT_EQ(chord(true), chord(false));
}

TEST_F(Expressive, TuningMessagesRetuneKeysAsTheyArrive)
{
    plainSound();
    // Real-time single-note change: keys 69 and 90 a quarter semitone up
    // (0x20 0x00 of 14 bits), then key 60 to 61 with a bank, non-real time.
    const juce::uint8 single[] = { 0xF0, 0x7F, 0x7F, 0x08, 0x02, 0x00, 0x02, 69, 69, 0x20, 0x00, 90, 90, 0x20, 0x00, 0xF7 };
    // The fine value is two 7-bit bytes: 0x20 0x00 above is 32 * 128 = 4096 of 16384, a quarter.
    // This form has a bank byte before the program, then a count of one change.
    const juce::uint8 banked[] = { 0xF0, 0x7E, 0x7F, 0x08, 0x07, 0x00, 0x00, 0x01, 60, 61, 0x00, 0x00, 0xF7 };
    // Key 69 sounds before it is retuned, so the pitch measured below, about 446.4 Hz, proves that
    // a held note follows.
    play({ juce::MidiMessage::noteOn(1, 69, juce::uint8(100)) });
    play({ juce::MidiMessage(single, int(sizeof single)), juce::MidiMessage(banked, int(sizeof banked)) });
    EXPECT_FLOAT_EQ(engine().tuning[69], 69.25f);
    EXPECT_FLOAT_EQ(engine().tuning[60], 61.0f);
    const auto sounding = render(1.5);
    const double want = 440.0 * std::pow(2.0, 0.25 / 12.0);
    EXPECT_NEAR(1200.0 * std::log2(testsupport::preciseFrequency(sounding, kRate, want, 24000, 72000) / want), 0.0, 0.1)
        << "the note sounding moves with its key";
    EXPECT_TRUE(proc.tuning.describe().contains("MIDI"));

    // A bulk dump: nineteen equal tones up from key 60 (middle C), every
    // other key left as it is (7F 7F 7F).
    std::vector<juce::uint8> dump { 0xF0, 0x7E, 0x7F, 0x08, 0x01, 0x00 };
    for (char c : std::string("nineteen-tone   ")) dump.push_back(juce::uint8(c));
    for (int key = 0; key < 128; ++key)
    {
        if (key < 60 || key > 79)
        {
            dump.insert(dump.end(), { 0x7F, 0x7F, 0x7F });
            continue;
        }
        const double pitch = 60.0 + 12.0 * (key - 60) / 19.0;
        // Key 71 is at 66.947: semitone 66 and a fraction of 15522, sent as 121 and 34. The
        // largest fraction is 18/19, so rounding cannot reach 16384 and overflow the 14 bits.
        const int semitone = int(std::floor(pitch)), fraction = int(std::lround((pitch - semitone) * 16384.0));
        dump.insert(dump.end(), { juce::uint8(semitone), juce::uint8(fraction >> 7), juce::uint8(fraction & 0x7F) });
    }
    dump.push_back(0x00);   // checksum
    dump.push_back(0xF7);
    // Silences key 69 first, so that only key 71, about 390.8 Hz, is measured.
    play({ juce::MidiMessage::allSoundOff(1), juce::MidiMessage(dump.data(), int(dump.size())) });
    EXPECT_FLOAT_EQ(engine().tuning[90], 90.25f) << "7F 7F 7F leaves a key alone";
    play({ juce::MidiMessage::noteOn(1, 71, juce::uint8(100)) });
    const auto dumped = render(1.5);
    const double eleventh = 261.6255653 * std::pow(2.0, 11.0 / 19.0);
    EXPECT_NEAR(1200.0 * std::log2(testsupport::preciseFrequency(dumped, kRate, eleventh, 24000, 72000) / eleventh), 0.0, 0.1);

    // Wrapped twice, as Ardour's message reaches a VST3 plug-in through JUCE
    // (whose MIDI buffer keeps it up to the first F7).
    const juce::uint8 twice[] = { 0xF0, 0xF0, 0x7F, 0x7F, 0x08, 0x02, 0x00, 0x01, 91, 91, 0x40, 0x00, 0xF7, 0xF7 };
    play({ juce::MidiMessage(twice, int(sizeof twice)) });
    EXPECT_FLOAT_EQ(engine().tuning[91], 91.5f);

    // Cut short or of another kind: nothing moves.
    const juce::uint8 cut[] = { 0xF0, 0x7F, 0x7F, 0x08, 0x02, 0x00, 0x05, 70, 70, 0x00, 0x00, 0xF7 };
    const juce::uint8 other[] = { 0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7 };
    // The first message announces 5 changes but holds one, and the second is no tuning message.
    // Key 70 keeps the dump's 66.316.
    play({ juce::MidiMessage(cut, int(sizeof cut)), juce::MidiMessage(other, int(sizeof other)) });
    EXPECT_NEAR(engine().tuning[70], 60.0f + 12.0f * 10.0f / 19.0f, 1e-4f);
}

TEST_F(Expressive, TuningAndMpeTravelWithTheStateAndOnlyWhenSet)
{
    juce::MemoryBlock plain;
    proc.getStateInformation(plain);
    auto xml = juce::AudioProcessor::getXmlFromBinary(plain.getData(), int(plain.getSize()));
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getChildByName("TUNING"), nullptr);
    EXPECT_EQ(xml->getChildByName("MPE"), nullptr);

    const juce::String just = "Just major\n7\n9/8\n5/4\n4/3\n3/2\n5/3\n15/8\n2/1\n";
    ASSERT_EQ(proc.tuning.useScale(just, "just"), "");
    // A mapping of size 0 lays the scale degrees on consecutive keys from 60, with 69 fixed at 440
    // Hz. Key 69 is then degree 9, 5/4 above the octave, and key 70 degree 10, 4/3 above it, so
    // they are 16/15 apart, about 1.117 semitones.
    ASSERT_EQ(proc.tuning.useMapping("0\n0\n127\n60\n69\n440.0\n0\n", "A440"), "");
    proc.mpe.setEnabled(true);
    proc.mpe.pressureTo = int(zarvo::ExpressionTarget::volume);
    proc.mpe.slideTo = int(zarvo::ExpressionTarget::warp);
    juce::MemoryBlock saved;
    proc.getStateInformation(saved);

    MivoProcessor other;
    other.prepareToPlay(kRate, kBlock);
    ASSERT_TRUE(other.restoreState(saved.getData(), int(saved.getSize())));
    EXPECT_TRUE(other.mpe.enabled);
    EXPECT_EQ(other.mpe.pressureTo.load(), int(zarvo::ExpressionTarget::volume));
    EXPECT_EQ(other.mpe.slideTo.load(), int(zarvo::ExpressionTarget::warp));
    EXPECT_EQ(other.tuning.describe(), "just / A440");
    juce::MidiBuffer none;
    // The restored settings can be read from the processor at once, but the engine is checked
    // after a block has handed them over.
    other.processBlock(buffer, none);
    EXPECT_FLOAT_EQ(other.getEngine().tuning[69], 69.0f);
    EXPECT_NEAR(other.getEngine().tuning[70], float(69.0 + 12.0 * std::log2(16.0 / 15.0)), 1e-5f) << "a just semitone above A";
    EXPECT_TRUE(other.getEngine().expression.perNote);

    // A loaded file refused changes nothing; a later mapping keeps the scale.
    juce::TemporaryFile bad(".scl");
    bad.getFile().replaceWithText("Broken\n2\n3/2\n0/4\n");
    EXPECT_TRUE(other.tuning.loadScale(bad.getFile()).contains("0/4 is not above zero"));
    EXPECT_EQ(other.tuning.describe(), "just / A440");

    // A state saved without them puts both back to their defaults.
    ASSERT_TRUE(other.restoreState(plain.getData(), int(plain.getSize())));
    other.processBlock(buffer, none);
    EXPECT_FALSE(other.mpe.enabled);
    EXPECT_EQ(other.tuning.describe(), "12-TET");
    EXPECT_FLOAT_EQ(other.getEngine().tuning[70], 70.0f);
    EXPECT_FALSE(other.getEngine().expression.perNote);
    juce::MemoryBlock again;
    other.getStateInformation(again);
    // Restoring and saving again gives the same bytes, so the defaults put back leave no trace in
    // the state.
    EXPECT_EQ(again, plain);
}
