#pragma once

#include <juce_core/juce_core.h>

namespace zarvo
{
// An XDG base folder: the variable's value when it is an absolute path (the
// only kind the standard allows), else the standard's default below home.
inline juce::File xdgFolder(const char* variable, const char* fallback)
{
    const auto value = juce::SystemStats::getEnvironmentVariable(variable, {});
    return juce::File::isAbsolutePath(value) ? juce::File(value) : juce::File(fallback);
}

// The user's own settings for the instrument, outside every plug-in state so
// that sessions sound and look the same on any machine:
// $XDG_CONFIG_HOME/Zarvo Wave, by default ~/.config/Zarvo Wave.
inline juce::File userConfigFolder()
{
    return xdgFolder("XDG_CONFIG_HOME", "~/.config").getChildFile("Zarvo Wave");
}

// The user's data: $XDG_DATA_HOME, by default ~/.local/share (where the
// desktop's trash lives too).
inline juce::File dataHome()
{
    return xdgFolder("XDG_DATA_HOME", "~/.local/share");
}

// What the user makes with the instrument (their presets):
// $XDG_DATA_HOME/Zarvo Wave, by default ~/.local/share/Zarvo Wave.
inline juce::File userDataFolder()
{
    return dataHome().getChildFile("Zarvo Wave");
}
} // namespace zarvo
