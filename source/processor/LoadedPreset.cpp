/*
 * Keeps a normalised copy of the parameter values as the last preset left them, and reports the
 * sound as edited while a live value differs from that copy. Callers set the values first and then
 * report the preset, because the reference may be copied from the parameters as they stand at that
 * moment. The path string is guarded by a spin lock; the flags, the program index and the
 * reference are atomics.
 */
#include "LoadedPreset.h"

#include "Presets.h"
#include "UserPresets.h"

#include <cmath>

namespace
{
const juce::Identifier kPresetProperty { "preset" };
const juce::Identifier kEditedProperty { "presetEdited" };
// Well below a step any control can make, well above a float's rounding.
constexpr float kEditedThreshold = 1.0e-6f;
} // namespace

bool LoadedPreset::Identity::operator==(const Identity& other) const
{
    return program == other.program && userPath == other.userPath && referenceKnown == other.referenceKnown
           && reference == other.reference;
}

LoadedPreset::LoadedPreset(juce::AudioProcessorValueTreeState& state, std::atomic<int>& currentProgram)
    : program(currentProgram)
{
    for (int i = 0; i < zarvo::kNumParams; ++i)
        params[static_cast<size_t>(i)] = state.getParameter(zarvo::paramTable()[i].id);
    referToCurrentValues();
}

void LoadedPreset::referToCurrentValues() noexcept
{
    // A parameter that was not found gets 0 as a filler, which edited() passes over.
    for (size_t i = 0; i < params.size(); ++i)
        reference[i].store(params[i] != nullptr ? params[i]->getValue() : 0.0f);
    referenceKnown.store(true);
}

// Takes the reference from the preset's own values, not the live ones, so a factory program
// restored with changed values still shows as edited.
void LoadedPreset::referToProgram(int index)
{
    const auto& list = zarvo::presets();
    // The cast lets one comparison refuse both ends: -1 becomes 4294967295.
    if (static_cast<unsigned>(index) >= list.size())
    {
        referToCurrentValues();   // no such program: nothing to differ from
        return;
    }
    // The values choosing the program leaves, through the parameters' own
    // rounding, as a restore of them gives them back.
    for (int i = 0; i < zarvo::kNumParams; ++i)
        if (auto* p = params[static_cast<size_t>(i)])
            reference[static_cast<size_t>(i)].store(
                p->convertTo0to1(p->convertFrom0to1(p->convertTo0to1(zarvo::presetValue(list[static_cast<size_t>(index)], i)))));
    referenceKnown.store(true);
}

void LoadedPreset::tookProgram() noexcept
{
    // The old path stays where it is: userPath() gives it out only while this flag is set, so no
    // lock is taken and no string touched here.
    user.store(false);
    referToCurrentValues();
}

void LoadedPreset::tookUserPreset(const juce::String& newPath)
{
    {
        const juce::SpinLock::ScopedLockType lock(pathLock);
        path = newPath;
    }
    // Set after the path, so a reader who finds the flag newly set also finds the new path.
    user.store(true);
    referToCurrentValues();
}

void LoadedPreset::movedTo(const juce::String& newPath)
{
    const juce::SpinLock::ScopedLockType lock(pathLock);
    path = newPath;
}

juce::String LoadedPreset::userPath() const
{
    const juce::SpinLock::ScopedLockType lock(pathLock);
    return user.load() ? path : juce::String();
}

bool LoadedPreset::edited() const noexcept
{
    if (!referenceKnown.load())
        return true;
    // With a reference of 0.5, a value of 0.5000005 still counts as unedited and 0.501 as edited.
    for (size_t i = 0; i < params.size(); ++i)
        if (params[i] != nullptr && std::fabs(params[i]->getValue() - reference[i].load()) > kEditedThreshold)
            return true;
    return false;
}

juce::String LoadedPreset::name() const
{
    if (isUser())
        return zarvo::UserPresets::nameOf(userPath());
    const auto& list = zarvo::presets();
    const int index = program.load();
    return static_cast<unsigned>(index) < list.size() ? juce::String(list[static_cast<size_t>(index)].name) : juce::String();
}

LoadedPreset::Identity LoadedPreset::identity() const
{
    Identity id;
    id.program = program.load();
    id.userPath = userPath();
    for (size_t i = 0; i < reference.size(); ++i)
        id.reference[i] = reference[i].load();
    id.referenceKnown = referenceKnown.load();
    return id;
}

void LoadedPreset::setIdentity(const Identity& id)
{
    program.store(id.program);
    {
        const juce::SpinLock::ScopedLockType lock(pathLock);
        path = id.userPath;
    }
    user.store(id.userPath.isNotEmpty());
    for (size_t i = 0; i < reference.size(); ++i)
        reference[i].store(id.reference[i]);
    referenceKnown.store(id.referenceKnown);
}

void LoadedPreset::writeTo(juce::ValueTree& state) const
{
    const auto userPreset = userPath();
    // The tree may be a copy of a state that named a user's preset; attributes left in it would
    // bring that preset back on the next restore.
    if (userPreset.isEmpty())
    {
        state.removeProperty(kPresetProperty, nullptr);
        state.removeProperty(kEditedProperty, nullptr);
        return;
    }
    state.setProperty(kPresetProperty, userPreset, nullptr);
    if (edited())
        state.setProperty(kEditedProperty, 1, nullptr);
    else
        state.removeProperty(kEditedProperty, nullptr);
}

void LoadedPreset::readFrom(const juce::ValueTree& state)
{
    const auto userPreset = state[kPresetProperty].toString();
    {
        const juce::SpinLock::ScopedLockType lock(pathLock);
        path = userPreset;
    }
    // The program index and the values must be restored by now. An edited user's preset has no
    // reference saved with it, so it stays edited until a new reference is set; an unedited one is
    // described by the values just restored.
    user.store(userPreset.isNotEmpty());
    if (userPreset.isEmpty())
        referToProgram(program.load());
    else if (static_cast<bool>(state[kEditedProperty]))
        referenceKnown.store(false);
    else
        referToCurrentValues();
}
