// An audio thread renders without pause while other threads automate
// parameters, select programs and save and restore state, and the message
// thread opens, repaints and closes the editor. Built with ThreadSanitizer in
// its own build directory, this must run clean.

#include "editor/MivoEditor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(Threads, AudioRendersWhileEverythingElseHappens)
{
    MivoProcessor proc;
    proc.prepareToPlay(48000.0, 256);
    std::atomic<bool> running { true };
    std::atomic<long> blocks { 0 };

    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, 256);
        juce::MidiBuffer midi;
        int n = 0;
        while (running.load())
        {
            midi.clear();
            if (n % 16 == 0) midi.addEvent(juce::MidiMessage::noteOn(1, 40 + n % 40, juce::uint8(100)), n % 256);
            if (n % 16 == 8) midi.addEvent(juce::MidiMessage::allNotesOff(1), 0);
            proc.processBlock(buffer, midi);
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
            proc.getStateInformation(state);
            proc.setStateInformation(state.getData(), int(state.getSize()));
            std::this_thread::yield();
        }
    });

    // This thread plays the message thread: the editor lives here.
    for (int i = 0; i < 20; ++i)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor(proc.createEditorIfNeeded());
        auto& mivo = dynamic_cast<MivoEditor&>(*editor);
        for (int tick = 0; tick < 5; ++tick)
        {
            mivo.timerCallback();
            juce::Image image(juce::Image::ARGB, 280, 225, true);
            juce::Graphics g(image);
            g.addTransform(juce::AffineTransform::scale(0.25f));
            mivo.paintEntireComponent(g, true);
        }
    }

    const long before = blocks.load();
    while (blocks.load() < before + 10) std::this_thread::yield();
    running.store(false);
    audio.join();
    automation.join();
    programs.join();
    EXPECT_GT(blocks.load(), 10);
}
