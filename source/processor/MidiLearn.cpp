/*
 * Maps controllers to parameters and carries each move along two routes. The audio thread writes
 * the plain value to the engine at once and leaves the normalised one in `moved`; the timer later
 * turns that into a host edit and empties the slot. Until then applyPending() lays the value over
 * the engine's parameters in each block, as the parameter itself may still hold the old one. The
 * threads share atomics only, and `movesSeen` belongs to the audio thread.
 */
#include "MidiLearn.h"

#include "UserFiles.h"

#include <cmath>
#include <limits>

namespace
{
constexpr int kTellHostMs = 30;   // how soon a host and the editor follow a controller
// NaN marks an empty slot because 0 is a real move; it must be tested with isnan, since NaN does
// not equal even itself.
constexpr float kNoMove = std::numeric_limits<float>::quiet_NaN();
const juce::Identifier kCcType { "CC" };
const juce::Identifier kNumberProperty { "number" };
const juce::Identifier kParamProperty { "param" };
} // namespace

const juce::Identifier MidiLearn::kTreeType { "MIDI_LEARN" };

MidiLearn::MidiLearn(juce::AudioProcessorValueTreeState& state)
{
    for (int i = 0; i < zarvo::kNumParams; ++i)
    {
        params[static_cast<size_t>(i)] = state.getParameter(zarvo::paramTable()[i].id);
        moved[static_cast<size_t>(i)].store(kNoMove);
    }
    for (auto& t : target)
        t.store(kNone);
    // With no readable defaults file, every controller stays unassigned.
    if (const auto xml = juce::parseXML(defaultsFile()))
        fromTree(juce::ValueTree::fromXml(*xml));
    startTimer(kTellHostMs);
}

MidiLearn::~MidiLearn()
{
    // Stopped while the members tellHost() uses still exist; the base class would stop it only
    // after they are gone.
    stopTimer();
}

bool MidiLearn::handleController(int controller, int value, float* engineParams) noexcept
{
    if (controller < 0 || controller >= kControllers)
        return false;
    auto& slot = target[static_cast<size_t>(controller)];
    // The exchange takes the request, so a single controller answers it. If controller 20 moved
    // parameter 3 and is now learned for 5, its slot is overwritten and 3 is left without it.
    if (const int armed = learningParam.exchange(kNone); armed != kNone)
    {
        // One controller per parameter: the one moved now replaces any other.
        for (auto& t : target)
            if (t.load() == armed)
                t.store(kNone);
        slot.store(armed);
    }
    const int param = slot.load();
    if (param == kNone)
        return false;
    const float normalised = static_cast<float>(value) * (1.0f / 127.0f);
    moved[static_cast<size_t>(param)].store(normalised);
    // The 64-bit one is needed for parameters from 32 up, where shifting an int would be
    // undefined.
    movesSeen |= std::uint64_t { 1 } << param;
    engineParams[param] = plainValue(param, normalised);
    return true;
}

float MidiLearn::plainValue(int param, float normalised) const noexcept
{
    const auto& row = zarvo::paramTable()[param];
    return juce::jlimit(row.min, row.max, params[static_cast<size_t>(param)]->convertFrom0to1(normalised));
}

bool MidiLearn::applyPending(float* engineParams) noexcept
{
    bool ended = false;
    // Walks a copy, so bits can be cleared in `movesSeen` meanwhile. For binary 1010 the lowest
    // set bit is 1, then `left` becomes 1000 and the next is 3.
    for (std::uint64_t left = movesSeen; left != 0; left &= left - 1)
    {
        const int i = __builtin_ctzll(left);
        const float normalised = moved[static_cast<size_t>(i)].load(std::memory_order_relaxed);
        if (std::isnan(normalised))
        {
            movesSeen &= ~(std::uint64_t { 1 } << i);
            // The engine still holds the controller's last value; the processor reads the
            // parameters afresh in its next block on this result.
            ended = true;
        }
        else
            engineParams[i] = plainValue(i, normalised);
    }
    return ended;
}

void MidiLearn::learn(int param)
{
    learningParam.store(param >= 0 && param < zarvo::kNumParams ? param : kNone);
}

void MidiLearn::stopLearning()
{
    learningParam.store(kNone);
}

int MidiLearn::controllerOf(int param) const noexcept
{
    // A tree can give one parameter several controllers: the lowest is reported here, while
    // forget() clears them all.
    for (int c = 0; c < kControllers; ++c)
        if (target[static_cast<size_t>(c)].load() == param)
            return c;
    return kNone;
}

void MidiLearn::forget(int param)
{
    for (auto& t : target)
        if (t.load() == param)
            t.store(kNone);
}

void MidiLearn::tellHost()
{
    for (int i = 0; i < zarvo::kNumParams; ++i)
    {
        float normalised = moved[static_cast<size_t>(i)].load();
        if (std::isnan(normalised) || params[static_cast<size_t>(i)] == nullptr)
            continue;
        // The parameter is set before its slot is emptied; the other way round, a block in between
        // could fall back to the old value.
        params[static_cast<size_t>(i)]->setValueNotifyingHost(normalised);
        // A newer move that came meanwhile stays for the next round.
        moved[static_cast<size_t>(i)].compare_exchange_strong(normalised, kNoMove);
    }
}

void MidiLearn::dropPending()
{
    // `movesSeen` is left to the audio thread, which finds the NaN in its next applyPending() and
    // drops the bit.
    for (auto& m : moved)
        m.store(kNoMove);
}

juce::ValueTree MidiLearn::toTree() const
{
    juce::ValueTree tree(kTreeType);
    // Parameters are saved by id, not by index, so the table's order does not matter to a saved
    // state.
    for (int c = 0; c < kControllers; ++c)
        if (const int param = target[static_cast<size_t>(c)].load(); param != kNone)
            tree.appendChild(juce::ValueTree(kCcType, { { kNumberProperty, c }, { kParamProperty, zarvo::paramTable()[param].id } }),
                             nullptr);
    return tree;
}

bool MidiLearn::fromTree(const juce::ValueTree& tree)
{
    // Checked before anything is cleared, so an invalid tree, as from a state without assignments,
    // keeps the present ones.
    if (!tree.hasType(kTreeType))
        return false;
    for (auto& t : target)
        t.store(kNone);
    for (const auto& cc : tree)
    {
        const int number = cc.getProperty(kNumberProperty, -1);
        const int param = zarvo::paramIndex(cc.getProperty(kParamProperty).toString().toRawUTF8());
        // A bad entry is skipped and the rest still taken; a missing number reads as -1 and fails
        // here. Of two entries for one controller, the later wins.
        if (cc.hasType(kCcType) && number >= 0 && number < kControllers && param >= 0)
            target[static_cast<size_t>(number)].store(param);
    }
    return true;
}

juce::File MidiLearn::defaultsFile()
{
    return zarvo::userConfigFolder().getChildFile("midi-learn.xml");
}

bool MidiLearn::keepAsDefault() const
{
    const auto xml = toTree().createXml();
    // The folder is made first, as the file cannot be written without it; a failure at any step
    // gives false.
    return xml != nullptr && defaultsFile().getParentDirectory().createDirectory() && xml->writeTo(defaultsFile());
}
