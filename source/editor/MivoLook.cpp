/*
 * Sets the default colours of the editor's combo boxes, menus, tooltips and text buttons, and
 * draws its combo boxes and rotary knobs. The constructor fills JUCE's colour table; combo drawing
 * reads its colours back through the box, so one box can override them, while knobs take theirs
 * straight from the shared constants. For combo text, positionComboBoxText places the label and
 * asks getComboBoxFont for its font. Drawing, label placement and font fitting share one arrow
 * width, which keeps the names clear of the arrow.
 */
#include "MivoLook.h"

MivoLook::MivoLook()
{
    setColour(juce::ComboBox::backgroundColourId, colours::bg);
    setColour(juce::ComboBox::outlineColourId, colours::edge);
    setColour(juce::ComboBox::textColourId, colours::text);
    setColour(juce::ComboBox::arrowColourId, colours::accent);
    setColour(juce::PopupMenu::backgroundColourId, colours::panel);
    setColour(juce::PopupMenu::textColourId, colours::text);
    // Alpha 0x40 is about a quarter of full, so the accent only tints the highlighted row.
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

namespace
{
constexpr float kComboFontHeight = 12.0f;
constexpr int kArrowWidth = 14;                                // the arrow's zone at the box's right edge
// The order is top, left, bottom, right, so the border takes 3 pixels of the width.
const juce::BorderSize<int> kComboTextBorder { 1, 2, 1, 1 };  // around the name, inside the box's label
} // namespace

juce::Font MivoLook::getComboBoxFont(juce::ComboBox& box)
{
    // The longest name sets the size for the whole box, so that all its names
    // look alike and none is cut, whatever is selected.
    const float height = legibleHeight(kComboFontHeight, textScale, static_cast<float>(box.getHeight()) - 6.0f);
    juce::Font font = makeFont(height, true);
    // Must equal the label's width in positionComboBoxText less its border, or the fit is wrong: a
    // box 100 wide leaves 100 - 14 - 1 - 3 = 82.
    const float room = static_cast<float>(box.getWidth() - kArrowWidth - 1 - kComboTextBorder.getLeftAndRight());
    float widest = 0.0f;
    for (int i = 0; i < box.getNumItems(); ++i)
        widest = juce::jmax(widest, font.getStringWidthFloat(box.getItemText(i)));
    // Text width grows in proportion to height, so one division is enough: at height 12, a widest
    // name of 102.5 in a room of 82 gives 9.6. Without room the height is left alone, as it would
    // become zero or negative; an empty list also keeps it.
    if (room > 0.0f && widest > room)
        font.setHeight(height * room / widest);
    return font;
}

void MivoLook::drawComboBox(juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    const auto bounds = juce::Rectangle<int>(0, 0, width, height).toFloat();
    g.setColour(box.findColour(juce::ComboBox::backgroundColourId));
    g.fillRoundedRectangle(bounds, 3.0f);
    g.setColour(box.findColour(juce::ComboBox::outlineColourId));
    // Half a pixel in, so that the one-pixel outline lies wholly inside the box.
    g.drawRoundedRectangle(bounds.reduced(0.5f, 0.5f), 3.0f, 1.0f);

    // Stops 4 pixels short of the right edge: at width 100 the zone runs from 86 to 96 and the
    // arrow from 88 to 94.
    const juce::Rectangle<float> zone(static_cast<float>(width - kArrowWidth), 0.0f, static_cast<float>(kArrowWidth - 4),
                                      static_cast<float>(height));
    juce::Path arrow;
    arrow.startNewSubPath(zone.getX() + 2.0f, zone.getCentreY() - 2.0f);
    arrow.lineTo(zone.getCentreX(), zone.getCentreY() + 2.5f);
    arrow.lineTo(zone.getRight() - 2.0f, zone.getCentreY() - 2.0f);
    g.setColour(box.findColour(juce::ComboBox::arrowColourId).withAlpha(box.isEnabled() ? 0.9f : 0.2f));
    g.strokePath(arrow, juce::PathStrokeType(2.0f));
}

void MivoLook::positionComboBoxText(juce::ComboBox& box, juce::Label& label)
{
    // One pixel in from the outline, ending where the arrow's zone begins.
    label.setBounds(1, 1, box.getWidth() - kArrowWidth - 1, box.getHeight() - 2);
    label.setBorderSize(kComboTextBorder);
    label.setFont(getComboBoxFont(box));
}

juce::PopupMenu::Options MivoLook::getOptionsForComboBoxPopupMenu(juce::ComboBox& box, juce::Label& label)
{
    // The framework adds columns only while the menu is taller than the screen.
    constexpr int kMaxColumns = 4;
    return LookAndFeel_V4::getOptionsForComboBoxPopupMenu(box, label).withMaximumNumColumns(kMaxColumns);
}

void MivoLook::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float pos, float startAngle,
                                float endAngle, juce::Slider& slider)
{
    // The sizes are clamped so that a knob under 8 pixels doesn't get a negative area.
    const juce::Rectangle<float> area(static_cast<float>(x + 4), static_cast<float>(y + 4),
                                      static_cast<float>(juce::jmax(width - 8, 0)), static_cast<float>(juce::jmax(height - 8, 0)));
    const float r = juce::jmin(area.getWidth(), area.getHeight()) * 0.5f;
    const float cx = area.getCentreX(), cy = area.getCentreY();
    // The stroke reaches 1.5 pixels either side of its path, so this keeps it inside the area.
    const float arcRadius = r - 2.0f;
    const juce::PathStrokeType stroke(3.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path track;
    track.addCentredArc(cx, cy, arcRadius, arcRadius, 0.0f, startAngle, endAngle, true);
    g.setColour(colours::edge);
    g.strokePath(track, stroke);

    // Bipolar ranges grow their arc from the top of the knob.
    const float to = startAngle + pos * (endAngle - startAngle);
    const bool bipolar = slider.getMinimum() < 0.0 && slider.getMaximum() > 0.0;
    // The middle of the sweep is where zero sits on an even, linear range such as -12 to 12. A
    // range starting at exactly 0 isn't bipolar.
    const float from = bipolar ? (startAngle + endAngle) * 0.5f : startAngle;

    juce::Path value;
    // Below the middle, `to` is less than `from`; sorting them keeps the arc between the two.
    value.addCentredArc(cx, cy, arcRadius, arcRadius, 0.0f, juce::jmin(to, from), juce::jmax(to, from), true);
    g.setColour(slider.isEnabled() ? colours::accent : colours::dim);
    g.strokePath(value, stroke);

    const float body = 1.3f * r;
    g.setColour(colours::panel.brighter(0.15f));
    g.fillEllipse(cx - body * 0.5f, cy - body * 0.5f, body, body);

    // Angles run clockwise from the top and y grows downwards, hence sine for x and minus cosine
    // for y. The pointer ends at 0.62 r, just inside the cap's edge at 0.65 r.
    const float s = std::sin(to), c = std::cos(to);
    g.setColour(colours::text);
    g.drawLine(cx + 0.2f * r * s, cy - 0.2f * r * c, cx + 0.62f * r * s, cy - 0.62f * r * c, 2.0f);
}
