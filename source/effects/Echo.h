#pragma once

#include "dsp/DelayLine.h"

// Tempo-synchronised stereo ping-pong delay: the mono input enters the left
// line, and each line's filtered, saturated output feeds the other, so the
// repeats alternate sides.

namespace ferrowind::echo
{
struct Params
{
    float timeMs = 375.0f;    // requested delay time
    float feedback = 0.0f;    // gain before the saturator, 0..1.1
    float mix = 0.0f;         // dry/wet, 0..1
    float width = 1.0f;       // wet stereo width, at most 1.5
    bool enabled = false;     // whether new input enters the lines
};

// tanh(1.15 x) / 1.15: slope 1 at zero, settling toward +-0.87.
float satAnalog(float x) noexcept;

class Engine
{
public:
    void prepare(float sampleRate);
    void run(float* left, float* right, int n, const Params& params) noexcept;

    bool wide = false;   // run the AVX2 copy; same samples either way

private:
    void runBody(float* left, float* right, int n, const Params& params) noexcept;
    void runWide(float* left, float* right, int n, const Params& params) noexcept;
    void runBase(float* left, float* right, int n, const Params& params) noexcept;

    float sampleRate = 48000.0f;
    DelayLine leftLine, rightLine;
    float delay = -1.0f;          // smoothed delay in samples; negative: not yet set
    float feedback = -1.0f, mix = -1.0f, width = -1.0f, on = 1.0f;   // negative feedback: not yet set
    float lowL = 0.0f, lowR = 0.0f, highL = 0.0f, highR = 0.0f;
    int quiet = 0;                // samples in a row the lines were fed 0 with the filters at 0, up to a line's length
};
} // namespace ferrowind::echo
