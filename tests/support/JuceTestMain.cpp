#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// Processor and editor tests need the message manager (parameter trees,
// timers), but never a display.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
