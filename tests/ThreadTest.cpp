// An audio thread renders without pause, MPE and tuning messages among its
// MIDI, while other threads automate parameters, select programs, save and
// restore state, load tunings and switch MPE, and the message thread opens,
// repaints and closes the editor. Built with ThreadSanitizer in
// its own build directory, this must run clean.

#include "editor/MivoEditor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(Threads, AudioRendersWhileEverythingElseHappens)
{
    MivoProcessor proc;
    // Preparing comes before the threads start, and its 256 samples match the buffer that the
    // audio thread hands over in each block.
    proc.prepareToPlay(48000.0, 256);
    std::atomic<bool> running { true };
    std::atomic<long> blocks { 0 };

    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, 256);
        juce::MidiBuffer midi;
        int n = 0;
        while (running.load())
        {
            // The MIDI buffer is reused from block to block, so without this the events of earlier
            // blocks would be played again.
            midi.clear();
            // Both the key and the offset stay in range: block 48 plays key 48 at sample 48, and
            // block 272 plays key 72 at sample 16.
            if (n % 16 == 0) midi.addEvent(juce::MidiMessage::noteOn(1, 40 + n % 40, juce::uint8(100)), n % 256);
            if (n % 16 == 8) midi.addEvent(juce::MidiMessage::allNotesOff(1), 0);
            if (n % 16 == 4)
            {
                const juce::uint8 retune[] = { 0xF0, 0x7F, 0x7F, 0x08, 0x02, 0x00, 0x01, 60, 60, 0x20, 0x00, 0xF7 };
                midi.addEvent(retune, int(sizeof retune), 0);
                // Controllers 101 and 100 select registered parameter 6, MPE configuration, so
                // they must precede controller 6, which carries the number of member channels.
                // Block 4 sends 15 and block 20 sends 0, so MPE goes on and off by MIDI too.
                for (const auto& [number, value] : { std::pair { 101, 0 }, { 100, 6 }, { 6, n % 32 < 16 ? 15 : 0 } })
                    midi.addEvent(juce::MidiMessage::controllerEvent(1, number, value), 1);
                midi.addEvent(juce::MidiMessage::pitchWheel(2, n % 0x3FFF), 2);
                midi.addEvent(juce::MidiMessage::channelPressureChange(2, n % 128), 3);
            }
            proc.processBlock(buffer, midi);
            // A NaN fails this check as well, since every comparison with NaN is false.
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                    ASSERT_LE(std::fabs(buffer.getSample(ch, i)), 1.0f);
            ++n;
            blocks.store(n);
        }
    });

    std::thread automation([&] {
        juce::Random random(7);
        while (running.load())
        {
            // nextInt excludes its limit, so the index stays below kNumParams, and nextFloat gives
            // the 0 to 1 that a normalised parameter value needs.
            auto* p = proc.getParameters()[random.nextInt(zarvo::kNumParams)];
            p->setValueNotifyingHost(random.nextFloat());
            std::this_thread::yield();
        }
    });

    std::thread programs([&] {
        juce::Random random(11);
        juce::MemoryBlock state;
        while (running.load())
        {
            proc.setCurrentProgram(random.nextInt(proc.getNumPrograms()));
            if (random.nextBool())
                proc.tuning.useScale("Fifths\n2\n3/2\n2/1\n", "fifths");
            else
                proc.tuning.reset();
            proc.mpe.setEnabled(random.nextBool());
            // The state is taken while other threads may be changing parameters, then restored at
            // once, so saving and loading both overlap with rendering.
            proc.getStateInformation(state);
            proc.setStateInformation(state.getData(), int(state.getSize()));
            std::this_thread::yield();
        }
    });

    // This thread plays the message thread: the editor lives here.
    for (int i = 0; i < 20; ++i)
    {
        // The pointer owns the editor and destroys it at the end of each pass, so opening and
        // closing happen twenty times.
        std::unique_ptr<juce::AudioProcessorEditor> editor(proc.createEditorIfNeeded());
        auto& mivo = dynamic_cast<MivoEditor&>(*editor);
        for (int tick = 0; tick < 5; ++tick)
        {
            // This loop dispatches no messages, so the timer's work is called by hand.
            mivo.timerCallback();
            // At a scale of 0.25, 280 by 225 pixels cover 1120 by 900 units of the editor, which
            // keeps each repaint small.
            juce::Image image(juce::Image::ARGB, 280, 225, true);
            juce::Graphics g(image);
            g.addTransform(juce::AffineTransform::scale(0.25f));
            mivo.paintEntireComponent(g, true);
        }
    }

    // Ten more blocks must follow the last editor's closing, so that rendering is seen to go on
    // after it.
    const long before = blocks.load();
    while (blocks.load() < before + 10) std::this_thread::yield();
    // The flag is cleared before the joins, because each worker loops until it reads false. The
    // joins must come before the locals go, as the workers hold them by reference.
    running.store(false);
    audio.join();
    automation.join();
    programs.join();
    EXPECT_GT(blocks.load(), 10);
}
