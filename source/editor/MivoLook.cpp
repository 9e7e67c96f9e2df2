#include "MivoLook.h"

MivoLook::MivoLook()
{
    setColour(juce::ComboBox::backgroundColourId, colours::bg);
    setColour(juce::ComboBox::outlineColourId, colours::edge);
    setColour(juce::ComboBox::textColourId, colours::text);
    setColour(juce::ComboBox::arrowColourId, colours::accent);
    setColour(juce::PopupMenu::backgroundColourId, colours::panel);
    setColour(juce::PopupMenu::textColourId, colours::text);
    setColour(juce::PopupMenu::highlightedBackgroundColourId, withAlphaByte(colours::accent, 0x40));
    setColour(juce::PopupMenu::highlightedTextColourId, colours::text);
    setColour(juce::PopupMenu::headerTextColourId, colours::accent);
    setColour(juce::TooltipWindow::backgroundColourId, colours::panel);
    setColour(juce::TooltipWindow::textColourId, colours::text);
    setColour(juce::TooltipWindow::outlineColourId, colours::edge);
    setColour(juce::TextButton::buttonColourId, colours::bg);
    setColour(juce::TextButton::textColourOffId, colours::text);
}

MivoLook::~MivoLook() = default;

juce::Font MivoLook::getPopupMenuFont()
{
    return makeFont(13.0f, false);
}

juce::Font MivoLook::getComboBoxFont(juce::ComboBox&)
{
    return makeFont(12.0f, true);
}

void MivoLook::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float pos, float startAngle,
                                float endAngle, juce::Slider& slider)
{
    const juce::Rectangle<float> area(static_cast<float>(x + 4), static_cast<float>(y + 4),
                                      static_cast<float>(juce::jmax(width - 8, 0)), static_cast<float>(juce::jmax(height - 8, 0)));
    const float r = juce::jmin(area.getWidth(), area.getHeight()) * 0.5f;
    const float cx = area.getCentreX(), cy = area.getCentreY();
    const float arcRadius = r - 2.0f;
    const juce::PathStrokeType stroke(3.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path track;
    track.addCentredArc(cx, cy, arcRadius, arcRadius, 0.0f, startAngle, endAngle, true);
    g.setColour(colours::edge);
    g.strokePath(track, stroke);

    // Bipolar ranges grow their arc from the top of the knob.
    const float to = startAngle + pos * (endAngle - startAngle);
    const bool bipolar = slider.getMinimum() < 0.0 && slider.getMaximum() > 0.0;
    const float from = bipolar ? (startAngle + endAngle) * 0.5f : startAngle;

    juce::Path value;
    value.addCentredArc(cx, cy, arcRadius, arcRadius, 0.0f, juce::jmin(to, from), juce::jmax(to, from), true);
    g.setColour(slider.isEnabled() ? colours::accent : colours::dim);
    g.strokePath(value, stroke);

    const float body = 1.3f * r;
    g.setColour(colours::panel.brighter(0.15f));
    g.fillEllipse(cx - body * 0.5f, cy - body * 0.5f, body, body);

    const float s = std::sin(to), c = std::cos(to);
    g.setColour(colours::text);
    g.drawLine(cx + 0.2f * r * s, cy - 0.2f * r * c, cx + 0.62f * r * s, cy - 0.62f * r * c, 2.0f);
}
