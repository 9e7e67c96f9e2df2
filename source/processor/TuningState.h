#pragma once

#include "engine/Engine.h"
#include "engine/Tuning.h"

#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <atomic>

// The instrument's tuning: twelve equal tones until the user loads a Scala
// scale or keyboard mapping, or MIDI Tuning Standard messages retune keys.
// The table crosses to the audio thread as atomics and a count of changes,
// without a lock, and is saved in the state, so that a session recalls it
// without its files.
class TuningState
{
public:
    TuningState();

    // Message thread. Each answers an empty text when done, else why not,
    // having changed nothing. A scale keeps the mapping loaded before it
    // and the other way round.
    juce::String loadScale(const juce::File& file);
    juce::String loadMapping(const juce::File& file);
    juce::String useScale(const juce::String& text, const juce::String& name);
    juce::String useMapping(const juce::String& text, const juce::String& name);
    void reset();

    // What the menu shows: "12-TET", the scale's name (and mapping's), or
    // that MIDI retuned keys.
    juce::String describe() const;
    bool isEqualTemperament() const;

    // A state child, or an invalid tree in twelve equal tones (a state
    // without a tuning stays as it always was); an invalid tree restores
    // twelve equal tones.
    juce::ValueTree toTree() const;
    void fromTree(const juce::ValueTree& tree);
    static const juce::Identifier kTreeType;

    // Audio thread: a changed table into the engine, before a block's
    // events; a MIDI Tuning Standard message (the whole message, F0 to F7).
    void update(zarvo::Engine& engine) noexcept;
    void systemExclusive(const juce::uint8* data, int size, zarvo::Engine& engine) noexcept;

private:
    juce::String use(const juce::String& scaleText, const juce::String& mappingText, const juce::String& scaleName,
                     const juce::String& mappingName);
    void publish(const zarvo::NotePitches& table);

    std::array<std::atomic<float>, 128> pitches {};
    std::atomic<unsigned> changes { 0 };       // counts tables the message thread set
    std::atomic<bool> retunedByMidi { false };
    unsigned taken = 0;                        // audio thread: the last count it took

    // Message thread: the files behind the table, as text.
    juce::String scaleText, mappingText, scaleName, mappingName;
};
