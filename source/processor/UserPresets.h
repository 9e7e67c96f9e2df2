#pragma once

#include "ParamTable.h"

#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <vector>

namespace zarvo
{
// The user's own presets: one file a sound, NAME.zwpreset, in the user's
// data folder ($XDG_DATA_HOME/Zarvo Wave/Presets, by default
// ~/.local/share/Zarvo Wave/Presets), in sub-folders as the user makes them.
// The file's name is the preset's name, so copying a file shares a sound and
// renaming it renames the preset. A file is an XML document:
//
//   <ZarvoWavePreset format="1">
//     <ZarvoWave>
//       <PARAM id="cutoff" value="2500"/>  ... one per parameter
//     </ZarvoWave>
//   </ZarvoWavePreset>
//
// Its inner element is the plug-in's saved state without the program index
// and the learned controllers: plain values keyed by parameter identifier. A
// parameter it does not name takes its default, as with a factory program;
// unknown identifiers are ignored. "format" grows only when a change would
// make older builds read a file wrongly; they refuse a later one.
class UserPresets
{
public:
    static constexpr int kFormat = 1;
    static constexpr int kMaxNameLength = 100;
    static constexpr juce::int64 kMaxFileBytes = 1 << 20;   // far above the 5 KB a preset takes
    static const char* const kExtension;                   // ".zwpreset"
    static const juce::Identifier kSoundType;              // the inner element: "ZarvoWave", as the state's root

    explicit UserPresets(juce::File folder = defaultFolder());
    static juce::File defaultFolder();
    const juce::File& folder() const noexcept { return root; }

    // A preset is named by its path below the folder, '/'-separated and
    // without the extension: "Pads/Warm Choir".
    static juce::String nameOf(const juce::String& path);
    juce::File fileOf(const juce::String& path) const;

    struct Folder
    {
        juce::String name;
        std::vector<Folder> folders;
        juce::StringArray presets;   // paths
    };
    // The folder as the menu shows it: sub-folders first, then presets, each
    // in natural order ignoring case. Hidden files and other files are left
    // out; nothing is read but the names.
    Folder scan() const;
    // Every preset of a scan, in the menu's order: the order the arrows walk.
    static juce::StringArray inOrder(const Folder& folder);

    // What a preset file holds: a value for every parameter, or why not.
    struct Sound
    {
        std::array<float, kNumParams> values {};   // plain
        juce::String error;                        // empty when it was read
    };
    Sound read(const juce::String& path) const;
    static Sound readFile(const juce::File& file);

    // Each of these answers an empty text when it did its work, and
    // otherwise why not, having changed nothing.
    // A name for a new preset in the folder of `path`'s sort: not empty, no
    // slash, not hidden, not too long, not taken.
    juce::String checkNewName(const juce::String& name, const juce::String& besidePath) const;
    // `sound`: the state's root with its PARAM children.
    juce::String save(const juce::String& path, const juce::ValueTree& sound) const;
    juce::String rename(const juce::String& path, const juce::String& newName, juce::String& newPath) const;
    // Into the desktop's trash, from which a file manager can restore it.
    juce::String moveToTrash(const juce::String& path) const;

    // The path a new name gets beside another preset (in its sub-folder), or
    // in the top folder when `besidePath` is empty.
    static juce::String pathBeside(const juce::String& besidePath, const juce::String& name);

private:
    juce::File root;
};
} // namespace zarvo
