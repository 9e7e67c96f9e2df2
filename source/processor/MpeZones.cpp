/*
 * Turns MIDI channel messages into the bend, pressure and slide that the engine holds for each
 * channel, and keeps the layout of the two zones. The settings are atomics that other threads may
 * write; update() copies the switch and the zone sizes into plain audio-thread fields, and the
 * message handlers work from those copies. So update() has to run before a block's events. Wheel
 * positions and ranges are kept here, and setBends() works out the semitones again whenever one of
 * them or the layout changes.
 */
#include "MpeZones.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int kRpnHigh = 101, kRpnLow = 100, kDataHigh = 6, kDataLow = 38, kSlide = 74;
constexpr int kManagerLower = 0, kManagerUpper = 15;   // channels 1 and 16
// One zone alone may have 15 members, since the other manager's channel is then an ordinary
// member. Two zones share 14.
constexpr int kMembersBothZones = 14;                   // the channels between the two managers
const juce::Identifier kOn { "on" }, kLower { "lower" }, kUpper { "upper" }, kPressure { "pressure" }, kSlideTo { "slide" };

// The settings are public and can hold any integer, so they are brought into range before being
// cast to the enum or used as an index.
int clampTarget(int target)
{
    return std::clamp(target, 0, static_cast<int>(zarvo::ExpressionTarget::count) - 1);
}
} // namespace

const juce::Identifier MpeZones::kTreeType { "MPE" };

// States store these texts, so renaming one makes states saved with the old text fall back to the
// default target.
const juce::StringArray& MpeZones::targetNames()
{
    static const juce::StringArray names { "Off", "Volume", "Cutoff", "Position", "Warp" };
    return names;
}

void MpeZones::setEnabled(bool on) noexcept
{
    // With both zones empty no channel would belong to a zone, so the lower one gets all 15.
    // Switching off keeps the sizes for the next time.
    if (on && lowerMembers.load() == 0 && upperMembers.load() == 0)
        lowerMembers.store(kAllMembers);
    enabled.store(on);
}

juce::ValueTree MpeZones::toTree() const
{
    // A fresh object supplies the defaults, so they are written down only in the header.
    const MpeZones defaults;
    const bool on = enabled.load();
    const int lowerZone = lowerMembers.load(), upperZone = upperMembers.load();
    const int pressure = clampTarget(pressureTo.load()), slide = clampTarget(slideTo.load());
    if (!on && lowerZone == defaults.lowerMembers.load() && upperZone == defaults.upperMembers.load()
        && pressure == defaults.pressureTo.load() && slide == defaults.slideTo.load())
        return {};
    juce::ValueTree tree(kTreeType);
    tree.setProperty(kOn, on ? 1 : 0, nullptr);
    tree.setProperty(kLower, lowerZone, nullptr);
    tree.setProperty(kUpper, upperZone, nullptr);
    tree.setProperty(kPressure, targetNames()[pressure], nullptr);
    tree.setProperty(kSlideTo, targetNames()[slide], nullptr);
    return tree;
}

void MpeZones::fromTree(const juce::ValueTree& tree)
{
    const MpeZones defaults;
    const auto target = [&](const juce::Identifier& name, const std::atomic<int>& fallback) {
        // A missing or unknown text gives index -1, and with it the default target.
        const int index = targetNames().indexOf(tree.getProperty(name).toString());
        return index >= 0 ? index : fallback.load();
    };
    int lowerZone = std::clamp(static_cast<int>(tree.getProperty(kLower, defaults.lowerMembers.load())), 0, kAllMembers);
    int upperZone = std::clamp(static_cast<int>(tree.getProperty(kUpper, defaults.upperMembers.load())), 0, kAllMembers);
    // The lower zone wins here: 10 lower and 8 upper members make 18, so the upper zone shrinks to
    // 4. A lower zone of 15 with no upper one is left alone.
    if (lowerZone + upperZone > kMembersBothZones && upperZone > 0)
        upperZone = std::max(0, kMembersBothZones - lowerZone);
    lowerMembers.store(lowerZone);
    upperMembers.store(upperZone);
    pressureTo.store(target(kPressure, defaults.pressureTo));
    slideTo.store(target(kSlideTo, defaults.slideTo));
    enabled.store(static_cast<int>(tree.getProperty(kOn, 0)) != 0);
}

MpeZones::Zone MpeZones::zoneOf(int channel) const noexcept
{
    // Channels count from 0. With 5 lower and 4 upper members, 0 to 5 are lower, 11 to 15 upper,
    // and 6 to 10 in neither zone.
    if ((channel == kManagerLower && lowerNow > 0) || (channel >= 1 && channel <= lowerNow))
        return lower;
    if ((channel == kManagerUpper && upperNow > 0) || (channel < kManagerUpper && channel >= kManagerUpper - upperNow))
        return upper;
    return none;
}

bool MpeZones::isManager(int channel) const noexcept
{
    return (channel == kManagerLower && lowerNow > 0) || (channel == kManagerUpper && upperNow > 0);
}

// Every channel's bend in semitones: its own wheel over its range, plus its
// zone manager's. A channel outside both zones bends alone, as a member.
void MpeZones::setBends(zarvo::Engine& engine) noexcept
{
    for (int ch = 0; ch < zarvo::kNumChannels; ++ch)
    {
        const Zone zone = zoneOf(ch);
        // The value none would index past the two ranges, so a channel outside both zones borrows
        // the lower zone's member range.
        const int z = zone == none ? lower : zone;
        float semitones = channels[static_cast<size_t>(ch)].bend * (isManager(ch) ? managerRange[z] : memberRange[z]);
        // A member at half wheel over 48 semitones, with its manager fully up over 2, bends 24 + 2
        // = 26. The manager is left out, or its own bend would count twice.
        if (zone != none && !isManager(ch))
            semitones += channels[z == lower ? kManagerLower : kManagerUpper].bend * managerRange[z];
        engine.expression.channels[ch].bend = semitones;
    }
}

// An MPE Configuration Message: the zone of this manager gets `members`
// channels, taken from the other zone where they overlap, and both its
// ranges go back to their defaults. No member channels in either zone is MPE off.
void MpeZones::configure(int channel, int members) noexcept
{
    members = std::clamp(members, 0, kAllMembers);
    int lowerZone = lowerMembers.load(), upperZone = upperMembers.load();
    const int z = channel == kManagerLower ? lower : upper;
    (z == lower ? lowerZone : upperZone) = members;
    // A reference, so that shrinking the other zone changes the local size stored below. Unlike in
    // fromTree(), the zone just configured wins, whichever it is.
    int& other = z == lower ? upperZone : lowerZone;
    if (members + other > kMembersBothZones && other > 0)
        other = std::max(0, kMembersBothZones - members);
    memberRange[z] = kMemberRange;
    managerRange[z] = kManagerRange;
    lowerMembers.store(lowerZone);
    upperMembers.store(upperZone);
    enabled.store(lowerZone > 0 || upperZone > 0);
}

void MpeZones::update(zarvo::Engine& engine) noexcept
{
    zarvo::Expression& ex = engine.expression;
    ex.pressureTo = static_cast<zarvo::ExpressionTarget>(clampTarget(pressureTo.load(std::memory_order_relaxed)));
    ex.slideTo = static_cast<zarvo::ExpressionTarget>(clampTarget(slideTo.load(std::memory_order_relaxed)));
    const bool on = enabled.load(std::memory_order_relaxed);
    const int lowerZone = lowerMembers.load(std::memory_order_relaxed), upperZone = upperMembers.load(std::memory_order_relaxed);
    // The targets above are refreshed every time; the bends are only worked out anew when the
    // switch or a zone has changed.
    if (on == wasEnabled && lowerZone == lowerNow && upperZone == upperNow)
        return;
    if (on && !wasEnabled)
        engine.setPitchBend(0.0f);   // only the channels bend now
    wasEnabled = on;
    ex.perNote = on;
    // These must be set before setBends(), which finds each channel's zone through them.
    lowerNow = lowerZone;
    upperNow = upperZone;
    setBends(engine);
}

bool MpeZones::controller(int channel, int number, int value, zarvo::Engine& engine) noexcept
{
    Channel& c = channels[static_cast<size_t>(channel)];
    switch (number)
    {
        case kRpnHigh: c.rpnHigh = value; return true;
        case kRpnLow: c.rpnLow = value; return true;
        case kDataHigh:
        case kDataLow:
        {
            // Data entry for any other RPN, or with none selected, is taken without effect.
            if (c.rpnHigh != 0)
                return true;
            // isManager() would not do here: a zone without members has no manager yet, and this
            // message is what creates it.
            if (c.rpnLow == 6 && number == kDataHigh && (channel == kManagerLower || channel == kManagerUpper))
            {
                configure(channel, value);
                update(engine);
                // update() returns early when the layout is unchanged, but configure() has still
                // reset the ranges, so the bends are set again.
                setBends(engine);
            }
            else if (c.rpnLow == 0)
            {
                // Pitch-bend sensitivity: semitones, then cents. Sent on any
                // member channel it sets the whole zone's.
                const Zone zone = zoneOf(channel);
                const int z = zone == none ? lower : zone;
                float& range = isManager(channel) ? managerRange[z] : memberRange[z];
                // Value 12 gives 12 semitones, then cents 50 give 12.5. The floor makes a repeated
                // cents message replace the old cents instead of adding to them.
                range = number == kDataHigh ? static_cast<float>(value) : std::floor(range) + static_cast<float>(value) / 100.0f;
                if (wasEnabled)
                    setBends(engine);
            }
            return true;
        }
        default:
            return false;
    }
}

bool MpeZones::slide(int channel, int number, int value, zarvo::Engine& engine) noexcept
{
    if (!wasEnabled || number != kSlide)
        return false;
    // Centred on 64: 0 gives -1, 64 gives 0 and 127 gives 63/64.
    engine.expression.channels[channel].slide = std::clamp(static_cast<float>(value - 64) / 64.0f, -1.0f, 1.0f);
    return true;
}

bool MpeZones::bend(int channel, float value, zarvo::Engine& engine) noexcept
{
    if (!wasEnabled)
        return false;
    channels[static_cast<size_t>(channel)].bend = value;
    // All channels are worked out again, as a manager's wheel moves every member of its zone.
    setBends(engine);
    return true;
}

void MpeZones::pressure(int channel, int value, zarvo::Engine& engine) noexcept
{
    if (wasEnabled)
        engine.expression.channels[channel].pressure = static_cast<float>(value) / 127.0f;
}
