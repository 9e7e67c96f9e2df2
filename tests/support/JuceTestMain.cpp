#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

// Processor and editor tests need the message manager (parameter trees,
// timers), but never a display. Editors remember their size in the user's
// configuration folder, and presets live in their data folder: the tests
// get folders of their own.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    const juce::TemporaryFile config;
    config.getFile().createDirectory();
    ::setenv("XDG_CONFIG_HOME", config.getFile().getFullPathName().toRawUTF8(), 1);
    ::setenv("XDG_DATA_HOME", config.getFile().getChildFile("data").getFullPathName().toRawUTF8(), 1);
    const int result = RUN_ALL_TESTS();
    config.getFile().deleteRecursively();
    return result;
}
