#pragma once

#include "EditHistory.h"
#include "KeyboardLink.h"
#include "LoadedPreset.h"
#include "MidiLearn.h"
#include "MpeZones.h"
#include "ParamLayout.h"
#include "TuningState.h"
#include "UserPresets.h"
#include "engine/Engine.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <array>
#include <atomic>
#include <vector>

// The host-facing processor: parameters, MIDI to engine calls, copy out,
// publish. All sound processing happens inside zarvo::Engine.
class MivoProcessor : public juce::AudioProcessor,
                      private juce::AudioProcessorValueTreeState::Listener,
                      private juce::Timer
{
public:
    MivoProcessor();
    ~MivoProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& newName) override;
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    // The same restore, saying whether the bytes were a state of this
    // instrument; anything else changes nothing and gives false.
    bool restoreState(const void* data, int sizeInBytes);
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    juce::AudioProcessorValueTreeState apvts;
    juce::MidiKeyboardState keyboardState;
    KeyboardLink keyboardLink { keyboardState };
    std::atomic<float> shownLevel { 0.0f };
    std::atomic<int> currentProgram { 0 };
    std::array<std::atomic<float>, 2> shownPos {};
    std::array<std::atomic<float>, 2> shownWarp {};
    MidiLearn midiLearn { apvts };
    LoadedPreset loadedPreset { apvts, currentProgram };
    EditHistory history { *this, loadedPreset };
    MpeZones mpe;
    TuningState tuning;
    zarvo::UserPresets userPresets;

    // The user's own presets, on the message thread. Each answers an empty
    // text when done, else why not, having changed nothing. Loading sets
    // every parameter as choosing a program does, as one undo step; the
    // host's program stays the factory one it was.
    juce::String loadUserPreset(const juce::String& path);
    juce::String saveUserPreset(const juce::String& path);
    // Every parameter set to a plain value (in table order), each told to
    // the host, as loading a preset does; message thread.
    void setPlainValues(const std::array<float, zarvo::kNumParams>& plain);
    // The sound as a preset holds it: the state's root with one PARAM child
    // per parameter, in table order.
    juce::ValueTree soundTree() const;

    // Read by tests and tools that drive the engine directly; the audio
    // thread owns it while blocks are processed.
    zarvo::Engine& getEngine() noexcept { return engine; }

private:
    void applyMidiEvent(const juce::uint8* data, int numBytes) noexcept;
    // A host's note event, for the on-screen keyboard to show.
    void showOnKeyboard(const juce::uint8* data, int numBytes) noexcept;
    // Any thread that sets a parameter, right after its value is stored.
    void parameterChanged(const juce::String&, float) override;
    void timerCallback() override;
    // Tells the host the values of a program it chose off the message
    // thread, unless a restore has replaced them; on the message thread.
    void announceProgram();

    // Counts state restores, so that a program's announcement stops as soon
    // as a restore has replaced the values it would report; the lock keeps
    // a restore out of the announcement of a single value.
    std::atomic<unsigned> restoreCount { 0 };
    std::atomic<bool> announcePending { false };
    juce::CriticalSection restoreLock;

    zarvo::Engine engine;
    std::array<std::atomic<float>*, zarvo::kNumParams> rawParams {};
    // Set whenever a parameter's value may have changed: a block reads the 64
    // values anew only then, and a short block costs no more than it must.
    std::atomic<bool> paramsMoved { true };
    bool learnedMoveEnded = false;   // audio thread: a learned controller's value gave way to its parameter's
    std::vector<float> renderL, renderR;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MivoProcessor)
};
