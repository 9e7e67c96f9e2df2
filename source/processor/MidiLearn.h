#pragma once

#include "ParamTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>

// Controllers the user has assigned to parameters ("MIDI learn"). A learned
// controller moves its parameter as a host edit would: the sound follows
// from the controller's own sample, and the host and the editor a moment
// later, from the message thread. Controllers the instrument answers by
// itself (mod wheel, sustain) keep that meaning unless one is learned;
// channel mode messages (120 to 127) are never learned. The assignments are
// saved in the plug-in state and may be kept as the user's own default,
// which every new instance starts from.
class MidiLearn : private juce::Timer
{
public:
    static constexpr int kNone = -1;
    static constexpr int kControllers = 120;   // 120..127 are channel mode messages

    explicit MidiLearn(juce::AudioProcessorValueTreeState& state);
    ~MidiLearn() override;

    // Audio thread. A controller move: learned now, or moving the parameter
    // it was learned for, whose plain value is written into `engineParams`.
    // True when the controller was taken, so it has no other meaning.
    bool handleController(int controller, int value, float* engineParams) noexcept;
    // Audio thread, after the block's parameter snapshot: values moved by a
    // controller that the host has not been told yet replace the snapshot's.
    // True when a move seen before has since been told or dropped: the
    // parameter's own value holds again.
    bool applyPending(float* engineParams) noexcept;

    // Message thread.
    void learn(int param);   // the next controller moved takes this parameter
    void stopLearning();
    int learning() const noexcept { return learningParam.load(); }
    int controllerOf(int param) const noexcept;
    void forget(int param);
    void tellHost();     // pending moves become host edits (also on a timer)
    void dropPending();  // a restore or a program replaces them

    // The assignments as a child of the state's root: <MIDI_LEARN> with one
    // <CC number=".." param=".."/> each. Its children have no "id", so a
    // build that does not know it keeps it untouched.
    juce::ValueTree toTree() const;
    // Takes the assignments a tree holds; false (nothing changed) for a tree
    // of another type.
    bool fromTree(const juce::ValueTree& tree);
    static const juce::Identifier kTreeType;

    // The user's default, in their configuration folder; new instances start from it.
    static juce::File defaultsFile();
    bool keepAsDefault() const;

private:
    void timerCallback() override { tellHost(); }
    // What the engine is given for a controller's value: the parameter's plain value, within its row.
    float plainValue(int param, float normalised) const noexcept;

    std::array<juce::RangedAudioParameter*, zarvo::kNumParams> params {};
    std::array<std::atomic<int>, kControllers> target;             // controller: parameter index or kNone
    std::array<std::atomic<float>, zarvo::kNumParams> moved;       // normalised value not yet told to the host; NaN for none
    std::atomic<int> learningParam { kNone };
    // Audio thread: the parameters whose `moved` it has set and not yet seen
    // cleared, one bit each, so a block without moves looks at none.
    std::uint64_t movesSeen = 0;
    static_assert(zarvo::kNumParams <= 64);
};
