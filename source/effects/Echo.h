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

class Engine
{
public:
    void prepare(float sampleRate);
    // The render (EchoRun.h), in the render copy of width W (dsp/Isa.h).
    template <int W = 4>
    inline void run(float* left, float* right, int n, const Params& params) noexcept;

    // For an idle engine: whether run() with these parameters would leave
    // every smoother where it is; whether the lines and the feedback filters
    // hold nothing above threshold; clearing them to exact silence; and the
    // writes run() would make over n samples of silence.
    bool settled(const Params& params) const noexcept;
    bool faint(float threshold) const noexcept;
    void clear() noexcept;
    inline void skip(int n) noexcept;

private:
    // What the smoothers move toward.
    struct Targets
    {
        float delay, feedback, mix, width, on;   // delay in samples
    };
    inline Targets targets(const Params& params) const noexcept;

    float sampleRate = 48000.0f;
    DelayLine leftLine, rightLine;
    float delay = -1.0f;          // smoothed delay in samples; negative: not yet set
    float feedback = -1.0f, mix = -1.0f, width = -1.0f, on = 1.0f;   // negative feedback: not yet set
    float lowL = 0.0f, lowR = 0.0f, highL = 0.0f, highR = 0.0f;
    struct
    {
        float delay = 0.0f, settings = 0.0f;   // one-pole coefficients of the smoothers
        float low = 0.0f, high = 0.0f;         // and of the feedback filters; set in prepare
    } coefficients;
    int quiet = 0;                // samples in a row the lines were fed 0 with the filters at 0, up to a line's length
};

} // namespace ferrowind::echo
