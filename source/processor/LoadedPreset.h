#pragma once

#include "ParamTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

// Which preset the sound came from, for the header's name and its edited
// mark: the factory program last chosen, or the user's preset last loaded or
// saved. The mark shows while any parameter differs from the values the
// preset gave, so undoing every edit clears it.
//
// In the saved state a user's preset adds two root attributes, "preset" (its
// path in the presets folder) and "presetEdited" ("1" while edited); a
// factory program adds nothing, so such states stay as they always were.
// Builds that do not know the attributes keep them untouched.
class LoadedPreset
{
public:
    struct Identity
    {
        int program = 0;
        juce::String userPath;   // empty: the factory program
        std::array<float, zarvo::kNumParams> reference {};   // normalised values as the preset left them
        bool referenceKnown = true;   // false: edited, against values no longer at hand

        bool operator==(const Identity& other) const;
        bool operator!=(const Identity& other) const { return !(*this == other); }
    };

    LoadedPreset(juce::AudioProcessorValueTreeState& state, std::atomic<int>& currentProgram);

    // Any thread, without allocating: the values of the program now stored
    // in the program index have just been set.
    void tookProgram() noexcept;
    // Message thread: the values of the user's preset at `path` have just
    // been set, or the sound has just been saved there.
    void tookUserPreset(const juce::String& path);
    // Message thread: the user's preset loaded has a new path, same values.
    void movedTo(const juce::String& path);

    bool isUser() const noexcept { return user.load(); }
    juce::String userPath() const;
    bool edited() const noexcept;
    // The preset's name as the header shows it, without the mark.
    juce::String name() const;

    Identity identity() const;
    void setIdentity(const Identity& identity);

    void writeTo(juce::ValueTree& state) const;
    // After a restore has set the values (it set the program index too).
    void readFrom(const juce::ValueTree& state);

private:
    void referToCurrentValues() noexcept;
    void referToProgram(int index);

    std::array<juce::RangedAudioParameter*, zarvo::kNumParams> params {};
    std::atomic<int>& program;
    std::atomic<bool> user { false };
    juce::String path;
    juce::SpinLock pathLock;   // the path is written by a host's restore as well as by the editor
    std::array<std::atomic<float>, zarvo::kNumParams> reference {};
    std::atomic<bool> referenceKnown { true };
};
