#pragma once

#include "Palette.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The editor's look: palette colours for the framework's widgets, two fonts,
// selectors that fit their names, and knobs whose value arc grows from twelve
// o'clock when bipolar.
class MivoLook : public juce::LookAndFeel_V4
{
public:
    MivoLook();
    ~MivoLook() override;

    juce::Font getPopupMenuFont() override;
    // Bold 12, or smaller where the box's longest choice name would not fit.
    juce::Font getComboBoxFont(juce::ComboBox&) override;
    // A narrower arrow than the framework's leaves the names more room.
    void drawComboBox(juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW,
                      int buttonH, juce::ComboBox&) override;
    void positionComboBoxText(juce::ComboBox&, juce::Label&) override;
    // Long menus spread over columns rather than run off a small screen.
    juce::PopupMenu::Options getOptionsForComboBoxPopupMenu(juce::ComboBox&, juce::Label&) override;
    void drawRotarySlider(juce::Graphics&, int x, int y, int width, int height, float pos, float startAngle,
                          float endAngle, juce::Slider&) override;

    float textScale = 1.0f;   // the editor's canvas scale, for legible selector names
};
