#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// Both oscillators' wavetables as receding frame stacks on a perspective
// floor, with the current warped, interpolated frame highlighted. Paints only
// the values the editor stores; never calls the callbacks itself.
class WaveScreen : public juce::Component
{
public:
    WaveScreen();
    ~WaveScreen() override;

    void paint(juce::Graphics&) override;

    std::function<float(int)> getPosition;   // oscillator 0 (A) or 1 (B) -> 0..1
    std::function<int(int)> getTableIndex;   // -> 0..7
    std::function<float(int)> getWarp;       // -> -1..1

    float position[2] = { -1.0f, -1.0f };    // last fetched by the editor's timer
    float warp[2] = { 0.0f, 0.0f };
    float textScale = 1.0f;   // the editor's canvas scale, for legible labels
    int tableIndex[2] = { -1, -1 };

    static constexpr int kTracePoints = 97;   // one cycle, both ends included

    // Sample index shown at point j of a trace for a warp: the oscillator's
    // phase bend.
    static int sampleIndexAt(int j, float warpAmount);
};
