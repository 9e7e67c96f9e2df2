#pragma once

#include <juce_graphics/juce_graphics.h>

// The editor's one dark scheme with two neon accents: cyan for OSC A and
// everything active, magenta for OSC B and headings.
namespace colours
{
inline const juce::Colour bg { 0xFF07060D };
inline const juce::Colour panel { 0xFF110F1C };
inline const juce::Colour edge { 0xFF272240 };
inline const juce::Colour text { 0xFFEAE8FF };
inline const juce::Colour dim { 0xFF8A86A8 };
inline const juce::Colour accent { 0xFF29F0FF };
inline const juce::Colour violet { 0xFFFF3DF0 };
} // namespace colours

// A palette colour with its alpha byte replaced.
inline juce::Colour withAlphaByte(juce::Colour c, int alpha)
{
    return c.withAlpha(static_cast<juce::uint8>(alpha));
}

// The default typeface at a height, plain or bold.
inline juce::Font makeFont(float height, bool bold)
{
    const int style = bold ? juce::Font::bold : juce::Font::plain;
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font(juce::FontOptions(height, style));
#else
    return juce::Font(height, style);
#endif
}

// Text drawn under about 8 screen pixels is misread at a glance ("80 %" as
// "60 %"). Where the window's scale would shrink a text below that, it
// grows back toward it, as far as its room (in canvas pixels) allows; at
// the design size and above every text keeps its design height.
inline float legibleHeight(float height, float scale, float room)
{
    constexpr float kLegiblePixels = 8.0f;
    if (scale <= 0.0f)
        return height;
    return juce::jmax(height, juce::jmin(room, kLegiblePixels / scale));
}
