#pragma once

#include "engine/Engine.h"

#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <atomic>

// MPE: how MIDI channels become per-note expression. Off by default; on by
// the user's switch or by an MPE Configuration Message (RPN 6 on a zone's
// manager channel, channel 1 for the lower zone, 16 for the upper). With it
// on, each note follows its own channel's bend (48 semitones unless RPN 0 on
// a member channel says otherwise), pressure and slide (CC74); the manager
// channel's bend (2 semitones) moves every note of its zone. Off, every
// channel plays alike, exactly as without it.
class MpeZones
{
public:
    // Settings: set on any thread, saved in the state.
    std::atomic<bool> enabled { false };
    std::atomic<int> lowerMembers { kAllMembers }, upperMembers { 0 };
    std::atomic<int> pressureTo { static_cast<int>(zarvo::ExpressionTarget::cutoff) };
    std::atomic<int> slideTo { static_cast<int>(zarvo::ExpressionTarget::position) };

    // The user's switch: on with no zone laid out gives one lower zone of
    // every channel.
    void setEnabled(bool on) noexcept;

    // The choices' texts, in ExpressionTarget order, and their saved form.
    static const juce::StringArray& targetNames();

    // A state child, or an invalid tree while everything is at its default,
    // so that a state without MPE stays as it was; an invalid tree restores
    // the defaults.
    juce::ValueTree toTree() const;
    void fromTree(const juce::ValueTree& tree);
    static const juce::Identifier kTreeType;

    // Audio thread. Before a block's events: the settings into the engine.
    void update(zarvo::Engine& engine) noexcept;
    // Each answers whether it took the message; what they do not take plays
    // as it always has. Controllers: RPN selection and data entry on any
    // channel (RPN 6 even while off); slide: CC74 while on, ahead of any
    // controller learned for a parameter, as every note sends it.
    bool controller(int channel, int number, int value, zarvo::Engine& engine) noexcept;
    bool slide(int channel, int number, int value, zarvo::Engine& engine) noexcept;
    bool bend(int channel, float value, zarvo::Engine& engine) noexcept;   // value -1..8191/8192
    void pressure(int channel, int value, zarvo::Engine& engine) noexcept;

    static constexpr int kAllMembers = 15;
    static constexpr float kMemberRange = 48.0f;   // semitones, until RPN 0 says otherwise
    static constexpr float kManagerRange = 2.0f;

private:
    enum Zone
    {
        lower,
        upper,
        none
    };
    Zone zoneOf(int channel) const noexcept;
    bool isManager(int channel) const noexcept;
    void setBends(zarvo::Engine& engine) noexcept;
    void configure(int channel, int members) noexcept;

    // Audio thread only.
    struct Channel
    {
        int rpnHigh = 127, rpnLow = 127;   // the RPN selected: 127 127 is none
        float bend = 0.0f;                 // the wheel, -1..8191/8192
    };
    std::array<Channel, zarvo::kNumChannels> channels {};
    float memberRange[2] = { kMemberRange, kMemberRange };
    float managerRange[2] = { kManagerRange, kManagerRange };
    bool wasEnabled = false;
    int lowerNow = kAllMembers, upperNow = 0;   // the zones as update() last read them
};
