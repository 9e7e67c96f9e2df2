#pragma once

// What the render copies run (Copies.cpp compiles it once per instruction
// set): an awake process() call in spans between the points where the
// engine may fall asleep, each span the voices' pieces and the effect chain,
// then the output stage over the whole call; and a sleeping span. Hot code:
// included by the render copies and the tests only.

#include "Engine.h"
#include "ModulationRender.h"
#include "VoiceRender.h"
#include "dsp/DspMath.h"
#include "effects/EchoRun.h"
#include "effects/ReverbRun.h"

#include <algorithm>
#include <cmath>

namespace zarvo
{
template <int Width>
inline void Engine::renderAwake(const BlockConstants& b, const ModulationTargets& targets, float* left, float* right,
                                int numSamples) noexcept
{
    for (int done = 0; done < numSamples;)
    {
        const int untilCheck = kSleepCheck - static_cast<int>(clock % kSleepCheck);
        const int span = std::min(numSamples - done, untilCheck);
        for (int start = 0; start < span; start += kPiece)
            renderVoicePiece<Width>(b, targets, std::min(kPiece, span - start), left + done + start, right + done + start);
        runEffects<Width>(b, left + done, right + done, span);
        done += span;
        clock += static_cast<std::uint64_t>(span);
        if (span == untilCheck && mayFallAsleep(b, targets))
        {
            fallAsleep(targets, b);
            sleepThrough(left + done, right + done, numSamples - done);
            break;
        }
    }
    runOutputStage(left, right, numSamples);
}

template <int Width>
inline void Engine::runEffects(const BlockConstants& b, float* left, float* right, int numSamples) noexcept
{
    chorus.process(b.chorus, left, right, numSamples);
    echo.run<Width>(left, right, numSamples, b.echo);
    for (int done = 0; done < numSamples; done += reverb.chunkSize())
        reverb.run<Width>(left + done, right + done, std::min(reverb.chunkSize(), numSamples - done), b.reverb);
}

inline void Engine::runOutputStage(float* left, float* right, int numSamples) noexcept
{
    // The clipping vectorises on its own; the peak, kept apart, would stop it.
    const float gain = modulation.gain;
    for (int i = 0; i < numSamples; ++i)
    {
        left[i] = softClip(left[i] * gain);
        right[i] = softClip(right[i] * gain);
    }
    float peak = 0.0f;
    for (int i = 0; i < numSamples; ++i)
        peak = std::max(peak, std::max(std::fabs(left[i]), std::fabs(right[i])));
    meter = std::max(0.9f * meter, peak);
}

inline void Engine::sleepThrough(float* left, float* right, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;
    modulation.stepLfosAlone(slept.targets, numSamples);
    chorus.sweep(slept.chorus, numSamples);
    echo.skip(numSamples);
    reverb.sweep(numSamples);
    clock += static_cast<std::uint64_t>(numSamples);
    std::fill(left, left + numSamples, 0.0f);
    std::fill(right, right + numSamples, 0.0f);
}
} // namespace zarvo
