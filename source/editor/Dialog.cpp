/*
 * Builds a dialog's message, optional field and buttons from its options, and draws them on a
 * centred panel over a dimmed parent. The constructor measures the wrapped message once and fixes
 * the panel's size from it, so that painting and layout both start from the same panel()
 * rectangle. showIn() then covers the parent and takes the focus, and the buttons, Return and
 * Escape lead to close(), which reports the result through onClose and ignores later calls.
 */
#include "Dialog.h"

#include "Palette.h"

#include <cmath>

namespace
{
constexpr int kWidth = 420;
constexpr int kMargin = 16;
constexpr int kTitleHeight = 22;
constexpr int kFieldHeight = 26;
constexpr int kButtonWidth = 96, kButtonHeight = 28;
} // namespace

Dialog::Dialog(const Options& options) : title(options.title), hasField(options.withField)
{
    setName(options.title);
    setWantsKeyboardFocus(true);
    message.setText(options.message, juce::dontSendNotification);
    message.setFont(makeFont(13.0f, false));
    message.setColour(juce::Label::textColourId, colours::text);
    message.setJustificationType(juce::Justification::topLeft);
    message.setMinimumHorizontalScale(1.0f);
    message.setBorderSize({});
    addAndMakeVisible(message);
    // As many lines as the message takes, at the dialog's width.
    juce::AttributedString text;
    text.append(options.message, message.getFont());
    juce::TextLayout layout;
    layout.createLayout(text, static_cast<float>(kWidth - 2 * kMargin));
    messageHeight = static_cast<int>(std::ceil(layout.getHeight())) + 8;

    if (hasField)
    {
        field.setText(options.fieldText, false);
        field.setFont(makeFont(14.0f, false));
        field.setColour(juce::TextEditor::backgroundColourId, colours::bg);
        field.setColour(juce::TextEditor::textColourId, colours::text);
        field.setColour(juce::TextEditor::outlineColourId, colours::edge);
        field.setColour(juce::TextEditor::focusedOutlineColourId, colours::accent);
        field.setColour(juce::TextEditor::highlightColourId, withAlphaByte(colours::accent, 0x55));
        field.setEscapeAndReturnKeysConsumed(false);   // they reach keyPressed, at once
        addAndMakeVisible(field);
    }
    button.setButtonText(options.button);
    button.onClick = [this] { close(true); };
    addAndMakeVisible(button);
    if (options.cancelButton.isNotEmpty())
    {
        cancelButton.setButtonText(options.cancelButton);
        cancelButton.onClick = [this] { close(false); };
        addAndMakeVisible(cancelButton);
    }
    // These heights must match what resized() takes from the panel, or the message and the buttons
    // would overlap. A messageHeight of 24 gives 16 + 22 + 24 + 28 + 16 = 106, and a field adds
    // its 26 and the 10 px gap below it, for 142.
    panelSize = { kWidth, kMargin + kTitleHeight + messageHeight + (hasField ? kFieldHeight + 10 : 0) + kButtonHeight + kMargin };
}

void Dialog::showIn(juce::Component& parent)
{
    // Over the whole canvas, which it dims and keeps from the mouse, but not
    // modal: whatever frames the editor (the app's window and its close
    // button, a host) goes on working.
    setBounds(parent.getLocalBounds());
    parent.addAndMakeVisible(this);
    // Focus is asked for after the dialog has been added and made visible, since JUCE gives
    // keyboard focus to showing components alone.
    if (hasField)
    {
        field.grabKeyboardFocus();
        field.selectAll();
    }
    else
        grabKeyboardFocus();
}

void Dialog::close(bool chosen)
{
    if (closed)
        return;
    closed = true;
    setVisible(false);
    // Moved into a local first, so that the callback does not run from the member. With closed
    // already set, a nested call of close() returns at once.
    if (auto done = std::move(onClose))
        done(chosen, field.getText());
}

bool Dialog::keyPressed(const juce::KeyPress& key)
{
    if (key == juce::KeyPress::returnKey)
        close(true);
    else if (key == juce::KeyPress::escapeKey)
        close(false);
    return true;   // no key reaches the controls behind
}

juce::Rectangle<int> Dialog::panel() const
{
    return getLocalBounds().withSizeKeepingCentre(panelSize.x, panelSize.y);
}

void Dialog::paint(juce::Graphics& g)
{
    g.fillAll(withAlphaByte(colours::bg, 0x99));
    const auto area = panel().toFloat();
    g.setColour(colours::panel);
    g.fillRoundedRectangle(area, 6.0f);
    g.setColour(colours::accent.withAlpha(0.6f));
    g.drawRoundedRectangle(area.reduced(0.5f), 6.0f, 1.0f);
    g.setColour(colours::violet);
    g.setFont(makeFont(14.0f, true));
    g.drawText(title, panel().reduced(kMargin).withHeight(kTitleHeight), juce::Justification::centredLeft, true);
}

void Dialog::resized()
{
    auto area = panel().reduced(kMargin);
    area.removeFromTop(kTitleHeight);
    message.setBounds(area.removeFromTop(messageHeight));
    if (hasField)
    {
        field.setBounds(area.removeFromTop(kFieldHeight));
        area.removeFromTop(10);
    }
    // Filled from the right: in the panel's inner width of 388 px the first button spans 292 to
    // 388 and the second, after a gap of 8, 188 to 284. Without a second button that place stays
    // empty.
    auto buttons = area.removeFromBottom(kButtonHeight);
    button.setBounds(buttons.removeFromRight(kButtonWidth));
    buttons.removeFromRight(8);
    if (cancelButton.isVisible())
        cancelButton.setBounds(buttons.removeFromRight(kButtonWidth));
}
