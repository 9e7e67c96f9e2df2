// setStateInformation with arbitrary bytes: never crash, hang or read out of
// bounds, and the processor plays normally afterwards.

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::initialiseJuce();
    auto proc = fuzz::freshProcessor();
    proc->setStateInformation(data, static_cast<int>(size));

    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, juce::uint8(100)), 0);
    for (int b = 0; b < 4; ++b)
    {
        proc->processBlock(buffer, midi);
        fuzz::checkOutput(buffer);
        midi.clear();
    }

    // Whatever was restored saves again and restores cleanly.
    juce::MemoryBlock saved;
    proc->getStateInformation(saved);
    proc->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    return 0;
}
