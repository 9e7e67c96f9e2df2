/*
 * Draws two panels side by side, one for each oscillator, showing its wavetable as sixteen traces
 * receding over a grid, with the waveform at the current position glowing on top. paint() reads
 * the table, warp and position afresh each time and keeps nothing between calls. It works out the
 * warped sample indices once a panel through sampleIndexAt(), and all of that panel's traces share
 * them.
 */
#include "WaveScreen.h"

#include "Palette.h"
#include "engine/Bank.h"

#include <cmath>

WaveScreen::WaveScreen() = default;
WaveScreen::~WaveScreen() = default;

int WaveScreen::sampleIndexAt(int j, float w)
{
    if (j == 0)
        return 0;
    // Step 96 would be exactly 1, one past the last sample; the cap brings it to 1023.
    float u = juce::jmin(static_cast<float>(j) / 96.0f, 0.9999f);
    // Warp bends the reading position, not the height. Step 48 reads sample 512 unwarped, 64 at
    // warp 1 (0.5 to the fourth) and 960 at warp -1.
    if (w > 0.001f) u = std::pow(u, 1.0f + 3.0f * w);
    else if (w < -0.001f) u = 1.0f - std::pow(1.0f - u, 1.0f - 3.0f * w);
    return juce::jlimit(0, 1023, static_cast<int>(u * 1024.0f));
}

void WaveScreen::paint(juce::Graphics& g)
{
    static const char* const names[] = { "ANALOG", "HARMONIC", "PULSE", "VOWEL", "BELL", "GLASS", "GROWL", "DIGITAL" };
    const zarvo::Bank& bank = zarvo::Bank::get();

    const float W = static_cast<float>(getWidth()), H = static_cast<float>(getHeight());
    // Two panels with a gap of 12: a width of 412 gives panels 200 wide, at 0 and 212.
    const float c = (W - 12.0f) * 0.5f;
    const float horizon = 0.32f * H;
    const float dx = 0.013f * c, dy = 0.036f * H;
    const float baseline = 0.8f * H;
    const float amplitude = 0.13f * H;
    const float length = 0.66f * c;

    for (int i = 0; i < 2; ++i)
    {
        const float px = static_cast<float>(i) * (c + 12.0f);
        const juce::Colour m = i == 0 ? colours::accent : colours::violet;
        const float xs = px + 0.08f * c;

        g.setGradientFill(juce::ColourGradient(juce::Colour(0xFF0C0A1A), px, 0.0f, juce::Colour(0xFF040309), px, H, false));
        g.fillRoundedRectangle(px, 0.0f, c, H, 10.0f);

        // Grid and traces stay a pixel inside the panel; the border and labels come after the clip
        // is lifted.
        g.saveState();
        g.reduceClipRegion(juce::roundToInt(px + 1.0f), 1, juce::roundToInt(juce::jmax(c - 2.0f, 0.0f)),
                           juce::roundToInt(juce::jmax(H - 2.0f, 0.0f)));

        g.setColour(withAlphaByte(m, 0x12));
        const float cx = px + c * 0.5f;
        for (int k = 0; k <= 10; ++k)
        {
            const float bx = px + c * static_cast<float>(k) / 10.0f;
            // Each line ends at a quarter of its distance from the centre, which makes the floor
            // recede.
            g.drawLine(bx, H, cx + (bx - cx) * 0.25f, horizon, 1.0f);
        }
        if (c > 0.0f)
            for (int k = 1; k <= 5; ++k)
            {
                // Squaring crowds the lines towards the horizon: the third of five lies a quarter
                // of the way down, not half.
                const float f = static_cast<float>(k) / 6.0f;
                g.fillRect(px, static_cast<float>(static_cast<int>(horizon + (H - horizon) * f * f)), c, 1.0f);
            }

        // Clamped because it indexes both the bank and the eight names.
        const int t = juce::jlimit(0, 7, tableIndex[i]);
        const float w = warp[i];
        int index[kTracePoints];
        for (int j = 0; j < kTracePoints; ++j)
            index[j] = sampleIndexAt(j, w);

        auto trace = [&](float x0, float y0, auto&& value) {
            juce::Path path;
            path.startNewSubPath(x0, y0 - value(0) * amplitude);
            for (int j = 1; j < kTracePoints; ++j)
                path.lineTo(x0 + static_cast<float>(j) * length / 96.0f, y0 - value(j) * amplitude);
            return path;
        };

        // Back to front, so nearer frames cover farther ones. Opacity rises from about 0.11 at the
        // back to 0.2 in front.
        for (int f = 15; f >= 0; --f)
        {
            const float* s = bank.frame(t, f, 0);
            const float alpha = 0.1f * (1.0f - static_cast<float>(f) / 16.0f) + 0.1f;
            g.setColour(withAlphaByte(m, juce::roundToInt(alpha * 255.0f)));
            g.strokePath(trace(xs + static_cast<float>(f) * dx, baseline - static_cast<float>(f) * dy,
                               [&](int j) { return s[index[j]]; }),
                         juce::PathStrokeType(1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
        }

        const float p = position[i];
        const float fp = p < 0.0f ? 0.0f : juce::jmin(p, 1.0f) * 15.0f;
        const int lo = juce::jlimit(0, 15, static_cast<int>(fp));
        // Kept within 1 to 15, so the last frame has a valid neighbour. Position 0.5 gives 7.5,
        // halfway between frames 7 and 8; position 1 gives 15 for both, with nothing to blend.
        const int hi = juce::jlimit(0, 14, static_cast<int>(fp)) + 1;
        const float r = fp - static_cast<float>(lo);
        const float* sLo = bank.frame(t, lo, 0);
        const float* sHi = bank.frame(t, hi, 0);
        const juce::Path current = trace(xs + fp * dx, baseline - fp * dy, [&](int j) {
            return sLo[index[j]] + (sHi[index[j]] - sLo[index[j]]) * r;
        });
        // Wide, faint strokes go under the thin bright one to make the glow.
        const struct { int alpha; float thickness; } glow[] = { { 0x1A, 9.0f }, { 0x40, 4.5f } };
        for (const auto& layer : glow)
        {
            g.setColour(withAlphaByte(m, layer.alpha));
            g.strokePath(current, juce::PathStrokeType(layer.thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        }
        g.setColour(m.brighter(0.6f));
        g.strokePath(current, juce::PathStrokeType(1.8f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

        g.restoreState();

        g.setColour(withAlphaByte(m, 0x73));
        g.drawRoundedRectangle(px + 0.5f, 0.5f, juce::jmax(c - 1.0f, 0.0f), juce::jmax(H - 1.0f, 0.0f), 10.0f, 1.2f);

        const juce::Rectangle<float> labels(px + 14.0f, 10.0f, juce::jmax(c - 28.0f, 0.0f), juce::jmax(H - 20.0f, 0.0f));
        // At half scale 8 screen pixels would need a height of 16, but the room stops it at 14.
        g.setFont(makeFont(legibleHeight(11.0f, textScale, 14.0f), true));
        g.setColour(m);
        g.drawText(juce::String(i == 0 ? "OSC A  " : "OSC B  ") + names[t], labels, juce::Justification::topLeft, true);
        g.setColour(withAlphaByte(m, 0xBF));
        // The nearest frame, counted from 1, while the trace itself blends two.
        const int frameNumber = static_cast<int>(std::nearbyint(fp)) + 1;
        g.drawText("FRAME " + juce::String(frameNumber) + " / 16", labels, juce::Justification::topRight, true);
    }
}
