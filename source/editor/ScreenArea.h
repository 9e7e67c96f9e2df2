#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// What JUCE 7 does not tell on Linux: the part of a display that windows may
// use (JUCE takes the whole display, so a panel would cover a window's
// edge), and the size rules of a window told to the window manager.

// The display's area less the desktop's panels, as the window manager
// publishes it (_NET_WORKAREA); the display's own area where none does.
juce::Rectangle<int> usableScreenArea(const juce::Displays::Display& display);

// Tells the window manager the sizes a top-level window accepts: from
// minimum to maximum, and at a fixed ratio of width to height once the
// frame (a title bar and borders that do not scale) is taken off. JUCE
// replaces these hints whenever it resizes the window itself, so call it
// again after each such change.
void setWindowSizeHints(juce::Component& window, juce::Rectangle<int> minimum, juce::Rectangle<int> maximum,
                        double ratio, juce::Point<int> frame);
