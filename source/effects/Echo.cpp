/*
 * Sets up the echo and answers what an idle engine needs to know. prepare() sizes the lines and
 * marks the smoothers as unset, so the first run() jumps to its targets instead of gliding there.
 * settled() compares those smoothers with the targets run() would use, while faint() and clear()
 * share the count of silent samples with run().
 */
#include "Echo.h"
#include "EchoRun.h"

#include "dsp/DspMath.h"

#include <algorithm>
#include <cmath>

namespace ferrowind::echo
{
using zarvo::settledAt;

namespace
{
constexpr float kLineSeconds = 2.7f;     // 2.5 s at most plus interpolation margin
constexpr float kDelayGlideSeconds = 0.12f;   // tempo changes bend the repeats instead of clicking
constexpr float kSettingsSeconds = 0.02f;
constexpr float kFeedbackLowPassHz = 3997.158f;
constexpr float kFeedbackHighPassHz = 80.0f;
} // namespace

void Engine::prepare(float newSampleRate)
{
    sampleRate = newSampleRate;
    const int length = static_cast<int>(kLineSeconds * sampleRate) + 4;
    leftLine.prepare(length);
    rightLine.prepare(length);
    lowL = lowR = highL = highR = 0.0f;
    quiet = length;
    delay = -1.0f;
    // A negative feedback makes run() load feedback, mix, width and on together, so the 1 put in
    // on below is overwritten before run() uses it.
    feedback = mix = width = -1.0f;
    on = 1.0f;
    coefficients.delay = onePoleCoef(kDelayGlideSeconds, sampleRate);
    coefficients.settings = onePoleCoef(kSettingsSeconds, sampleRate);
    // The cap at 0.45 of the sample rate only takes effect below about 8.9 kHz.
    coefficients.low = lowPassCoef(std::min(0.45f * sampleRate, kFeedbackLowPassHz), sampleRate);
    coefficients.high = lowPassCoef(kFeedbackHighPassHz, sampleRate);
}

bool Engine::settled(const Params& params) const noexcept
{
    const Targets t = targets(params);
    const float aDelay = coefficients.delay, aSettings = coefficients.settings;
    return delay >= 0.0f && feedback >= 0.0f && settledAt(delay, t.delay, aDelay) && settledAt(feedback, t.feedback, aSettings)
           && settledAt(mix, t.mix, aSettings) && settledAt(width, t.width, aSettings) && settledAt(on, t.on, aSettings);
}

bool Engine::faint(float threshold) const noexcept
{
    if (quiet >= leftLine.size())
        return true;   // nothing but zeros
    // A NaN in a filter fails its comparison, so it never counts as faint.
    return std::fabs(lowL) < threshold && std::fabs(lowR) < threshold && std::fabs(highL) < threshold && std::fabs(highR) < threshold
           && leftLine.faint(threshold) && rightLine.faint(threshold);
}

void Engine::clear() noexcept
{
    leftLine.clear();
    rightLine.clear();
    lowL = lowR = highL = highR = 0.0f;
    quiet = leftLine.size();
}

} // namespace ferrowind::echo
