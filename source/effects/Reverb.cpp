/*
 * Sizes and zeroes the reverb's state, and tells whether an idle engine still has anything to do.
 * prepare() must come before run(), which takes its rate-dependent coefficients from the cache
 * filled here. The flags firstRun, quiet and zeros carry a reset into run(), where they decide
 * whether smoothers jump and whether the engine may rest.
 */
#include "Reverb.h"
#include "ReverbRun.h"

#include "dsp/DspMath.h"

#include <algorithm>
#include <cmath>

namespace ferrowind::reverb
{
using zarvo::settledAt;

Engine::Engine()
{
    // prepare() and clear() leave these phases alone, so modulation carries on across both.
    std::copy(std::begin(kStartPhase), std::end(kStartPhase), modPhase);
}

void Engine::prepare(float newSampleRate, int maxBlockSize)
{
    sampleRate = newSampleRate;
    chunk = std::max(1, maxBlockSize);
    for (DelayLine& line : preDelay)
        line.prepare(static_cast<int>(kPreDelayLineSeconds * sampleRate) + 4);
    for (DelayLine& line : lines)
        line.prepare(static_cast<int>(kNetworkLineSeconds * sampleRate) + 4);
    for (int side = 0; side < 2; ++side)
        for (int d = 0; d < 4; ++d)
        {
            const float scale = side == 0 ? 1.0f : kRightDiffuserScale;
            // At 48 kHz the first diffuser gets 148 samples on the left (148.8 cut down) and 159
            // on the right.
            const int length = static_cast<int>(scale * kDiffuserMs[d] * 0.001f * sampleRate);
            diffusers[side][d].line.prepare(length < 2 ? 1 : length);
        }
    std::fill(std::begin(damp), std::end(damp), 0.0f);
    for (auto& stage : lowCut) stage[0] = stage[1] = 0.0f;
    // The next run() sets every smoother straight to its target instead of gliding there.
    firstRun = true;
    quiet = preDelay[0].size();   // nothing but zeros: it may rest from the first call
    resting = false;
    zeros = true;
    // Wipes the coefficients below as well, so they must be filled after it; run() never
    // recomputes them.
    cache = {};
    cache.a20 = onePoleCoef(0.02f, sampleRate);
    cache.a100 = onePoleCoef(0.1f, sampleRate);
    for (int k = 0; k < kLines; ++k)
    {
        cache.lineSamples[k] = sampleRate * kLineSeconds[k];
        cache.longest[k] = static_cast<float>(lines[k].size() - 4);
        cache.modIncs[k] = kModHz[k] / sampleRate;
    }
}

bool Engine::settled(const Params& params) const noexcept
{
    // May refresh the cached gain despite const, so don't call this while another thread is in
    // run().
    const Targets t = targets(params);
    const float a20 = cache.a20, a100 = cache.a100;
    return !firstRun && settledAt(gate, t.gate, a20) && settledAt(preDelaySamples, t.preDelay, a100)
           && settledAt(freeze, t.freeze, a20) && settledAt(gain, t.gain, a20) && settledAt(mix, t.mix, a20)
           && settledAt(width, t.width, a20) && settledAt(on, t.on, a20);
}

bool Engine::faint(float threshold) const noexcept
{
    if (resting)
        return true;   // nothing but zeros
    for (const float x : damp)
        if (!(std::fabs(x) < threshold)) return false;
    for (const auto& stage : lowCut)
        if (!(std::fabs(stage[0]) < threshold && std::fabs(stage[1]) < threshold)) return false;
    for (const DelayLine& line : lines)
        if (!line.faint(threshold)) return false;
    for (const DelayLine& line : preDelay)
        if (!line.faint(threshold)) return false;
    for (const auto& side : diffusers)
        for (const AllPass& ap : side)
            if (!ap.line.faint(threshold)) return false;
    return true;
}

void Engine::clear() noexcept
{
    for (DelayLine& line : lines) line.clear();
    for (DelayLine& line : preDelay) line.clear();
    for (auto& side : diffusers)
        for (AllPass& ap : side) ap.line.clear();
    std::fill(std::begin(damp), std::end(damp), 0.0f);
    for (auto& stage : lowCut) stage[0] = stage[1] = 0.0f;
    quiet = preDelay[0].size();   // nothing but zeros
    zeros = true;
}

} // namespace ferrowind::reverb
