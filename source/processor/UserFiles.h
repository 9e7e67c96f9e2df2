#pragma once

#include <juce_core/juce_core.h>

namespace zarvo
{
// The user's own settings for the instrument, outside every plug-in state so
// that sessions sound and look the same on any machine:
// $XDG_CONFIG_HOME/Zarvo Wave, by default ~/.config/Zarvo Wave.
inline juce::File userConfigFolder()
{
    const auto configHome = juce::SystemStats::getEnvironmentVariable("XDG_CONFIG_HOME", {});
    const juce::File config = juce::File::isAbsolutePath(configHome) ? juce::File(configHome) : juce::File("~/.config");
    return config.getChildFile("Zarvo Wave");
}
} // namespace zarvo
