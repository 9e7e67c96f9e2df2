#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// A small dialog drawn on the editor's canvas, so that it scales with the
// window and keyboard focus stays with the plug-in: a title, a message,
// perhaps a one-line field, and one or two buttons, over the dimmed canvas,
// which it keeps from the mouse and the keys while shown. Return chooses the
// first button, Escape or the second one closes it without. Its owner
// deletes it once closed, never inside its own callback.
class Dialog : public juce::Component
{
public:
    struct Options
    {
        juce::String title, message;
        bool withField = false;
        juce::String fieldText;
        juce::String button { "OK" };
        juce::String cancelButton;   // empty: one button only
    };

    explicit Dialog(const Options& options);

    // Called once: whether the first button was chosen, and the field's text.
    std::function<void(bool chosen, const juce::String& text)> onClose;

    // Over the whole of `parent`, focused on the field (else on itself).
    void showIn(juce::Component& parent);
    void close(bool chosen);
    bool isClosed() const noexcept { return closed; }

    void paint(juce::Graphics&) override;
    void resized() override;
    bool keyPressed(const juce::KeyPress&) override;

    juce::Label message;
    juce::TextEditor field;
    juce::TextButton button, cancelButton;

private:
    juce::String title;
    juce::Rectangle<int> panel() const;   // the dialog proper, centred

    bool hasField, closed = false;
    int messageHeight = 0;
    juce::Point<int> panelSize;
};
