#pragma once

#include "Palette.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The editor's look: palette colours for the framework's widgets, two fonts,
// and knobs whose value arc grows from twelve o'clock when bipolar.
class MivoLook : public juce::LookAndFeel_V4
{
public:
    MivoLook();
    ~MivoLook() override;

    juce::Font getPopupMenuFont() override;
    juce::Font getComboBoxFont(juce::ComboBox&) override;
    void drawRotarySlider(juce::Graphics&, int x, int y, int width, int height, float pos, float startAngle,
                          float endAngle, juce::Slider&) override;
};
