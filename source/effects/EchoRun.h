#pragma once

// The echo's per-sample code: hot, inlined into the render copies
// (engine/Copies.cpp); the tests and Echo.cpp include it too.

#include "Echo.h"
#include "dsp/CubicSpan.h"
#include "dsp/DspMath.h"

#include <algorithm>
#include <cmath>

namespace ferrowind::echo
{
constexpr float kMinMs = 5.0f;
constexpr float kMaxMs = 2500.0f;
constexpr float kSaturation = 1.15f;

// tanh(1.15 x) / 1.15: slope 1 at zero, settling toward +-0.87.
inline float satAnalog(float x) noexcept
{
    return zarvo::tanhApprox(kSaturation * x) / kSaturation;
}

inline Engine::Targets Engine::targets(const Params& params) const noexcept
{
    Targets t;
    const float ms = params.timeMs < kMinMs ? kMinMs : std::min(params.timeMs, kMaxMs);
    t.delay = ms * 0.001f * sampleRate;
    t.feedback = std::clamp(params.feedback, 0.0f, 1.1f);
    t.mix = std::clamp(params.mix, 0.0f, 1.0f);
    t.width = std::min(params.width, 1.5f);
    t.on = params.enabled ? 1.0f : 0.0f;
    return t;
}

inline void Engine::skip(int n) noexcept
{
    // Switched off and silent, run() writes nothing.
    if (on == 0.0f && mix == 0.0f && quiet >= leftLine.size())
        return;
    leftLine.skip(n);
    rightLine.skip(n);
}

template <int W>
inline void Engine::run(float* left, float* right, int n, const Params& params) noexcept
{
    const Targets targetsNow = targets(params);
    const float delayTarget = targetsNow.delay, feedbackTarget = targetsNow.feedback, mixTarget = targetsNow.mix;
    const float widthTarget = targetsNow.width, onTarget = targetsNow.on;

    if (delay < 0.0f) delay = delayTarget;
    if (feedback < 0.0f)
    {
        feedback = feedbackTarget;
        mix = mixTarget;
        width = widthTarget;
        on = onTarget;
    }

    const float aDelay = coefficients.delay, aSettings = coefficients.settings;
    const float aLow = coefficients.low, aHigh = coefficients.high;

    // Switched off and silent (nothing but zeros in the lines and the feedback
    // filters), the echo passes its input unchanged, and only its smoothers
    // move on; the loop below would compute exactly that, at full cost.
    if (on == 0.0f && onTarget == 0.0f && mix == 0.0f && mixTarget == 0.0f && quiet >= leftLine.size())
    {
        // Unless a step would leave each where it is.
        if (!(zarvo::settledAt(delay, delayTarget, aDelay) && zarvo::settledAt(feedback, feedbackTarget, aSettings)
              && zarvo::settledAt(width, widthTarget, aSettings)))
            for (int i = 0; i < n; ++i)
            {
                delay += (delayTarget - delay) * aDelay;
                feedback += (feedbackTarget - feedback) * aSettings;
                width += (widthTarget - width) * aSettings;
            }
        return;
    }

    // The shortest delay is longer than a piece, so each piece's reads can be
    // taken before its writes, as vector code around the scattered loads.
    const float longest = static_cast<float>(leftLine.size() - 4);
    const int piece = std::clamp(static_cast<int>(kMinMs * 0.001f * sampleRate) - 2, 1, DelayLine::kMaxSpan);
    // Where a step would leave a smoother where it is, it is not stepped:
    // the delay's distances are then one value, and with the settings held
    // the output is mixed after the feedback loop, as vector code.
    const bool delayHeld = zarvo::settledAt(delay, delayTarget, aDelay);
    const bool settingsHeld = zarvo::settledAt(feedback, feedbackTarget, aSettings) && zarvo::settledAt(mix, mixTarget, aSettings)
                              && zarvo::settledAt(width, widthTarget, aSettings) && zarvo::settledAt(on, onTarget, aSettings);
    const auto distanceAt = [&](float smoothed)
    {
        const float d = smoothed + 2.0f < 1.0f ? 1.0f : smoothed + 2.0f;
        return std::min(d, longest);
    };
    for (int start = 0; start < n; start += piece)
    {
        const int count = std::min(piece, n - start);
        float distance[DelayLine::kMaxSpan], readL[DelayLine::kMaxSpan], readR[DelayLine::kMaxSpan];
        if (delayHeld)
            std::fill(distance, distance + count, distanceAt(delay));
        else
            for (int j = 0; j < count; ++j)
            {
                delay += (delayTarget - delay) * aDelay;
                distance[j] = distanceAt(delay);
            }
        readCubicSpan<W>(leftLine, distance, count, readL);
        readCubicSpan<W>(rightLine, distance, count, readR);

        // Feedback path: low-pass near 4 kHz, then remove everything below 80 Hz.
        const auto feedBack = [&](float inL, float inR, float yL, float yR)
        {
            lowL += (yL - lowL) * aLow;
            highL += (lowL - highL) * aHigh;
            lowR += (yR - lowR) * aLow;
            highR += (lowR - highR) * aHigh;
            const float sL = satAnalog(feedback * (lowL - highL));
            const float sR = satAnalog(feedback * (lowR - highR));

            const float feedLeft = 0.5f * (inL + inR) * on + sR;
            leftLine.push(feedLeft);
            rightLine.push(sL);
            const bool still = feedLeft == 0.0f && sL == 0.0f && lowL == 0.0f && lowR == 0.0f && highL == 0.0f && highR == 0.0f;
            quiet = still ? std::min(quiet + 1, leftLine.size()) : 0;
        };
        const auto output = [](float inL, float inR, float yL, float yR, float w, float m, float o, float& outL, float& outR)
        {
            const float mid = 0.5f * (yL + yR);
            const float side = 0.5f * (yL - yR) * w;
            const float dryGain = 1.0f + o * (std::min(1.0f, 2.0f * (1.0f - m)) - 1.0f);
            const float wetGain = std::min(1.0f, 2.0f * m);
            outL = inL * dryGain + (mid + side) * wetGain;
            outR = inR * dryGain + (mid - side) * wetGain;
        };
        float* const l = left + start;
        float* const r = right + start;
        if (settingsHeld)
        {
            for (int j = 0; j < count; ++j)
                feedBack(l[j], r[j], readL[j], readR[j]);
            const float w = width, m = mix, o = on;
            for (int j = 0; j < count; ++j)
                output(l[j], r[j], readL[j], readR[j], w, m, o, l[j], r[j]);
        }
        else
            for (int j = 0; j < count; ++j)
            {
                feedback += (feedbackTarget - feedback) * aSettings;
                mix += (mixTarget - mix) * aSettings;
                width += (widthTarget - width) * aSettings;
                on += (onTarget - on) * aSettings;
                feedBack(l[j], r[j], readL[j], readR[j]);
                output(l[j], r[j], readL[j], readR[j], width, mix, on, l[j], r[j]);
            }
    }
}
} // namespace ferrowind::echo
