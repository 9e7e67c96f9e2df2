// How an idle engine stops computing, and wakes exactly where it would have
// been: a sleeping engine holds every smoother at its target and every
// effect cleared, so only the free-running modulation moves on.

#include "Engine.h"

#include "Modulation.h"
#include "dsp/DspMath.h"

#include <algorithm>
#include <cstring>

namespace zarvo
{
bool Engine::mayFallAsleep(const ModulationTargets& targets) const noexcept
{
    if (!sleeps)
        return false;
    for (const Voice& v : voices)
        if (v.active)
            return false;
    // The cheap questions first; the effects' lines are read last, and a
    // loud one stops the reading soon.
    return smoothersSettled(*this, targets) && echo.settled(echoParams()) && reverb.settled(reverbParams())
           && reverb.faint(kFaint) && chorus.faint(kFaint) && echo.faint(kFaint);
}

void Engine::fallAsleep(const ModulationTargets& targets, const BlockConstants& b) noexcept
{
    chorus.clear();
    echo.clear();
    reverb.clear();
    std::copy(params, params + kNumParams, slept.params);
    slept.tempo = tempo;
    slept.pitchBend = pitchBend;
    slept.modWheel = modWheel;
    slept.targets = targets;
    slept.chorus = b.chorus;
    asleep = true;
}

bool Engine::wakes() const noexcept
{
    for (const Voice& v : voices)
        if (v.active)
            return true;
    return std::memcmp(params, slept.params, sizeof params) != 0 || tempo != slept.tempo || pitchBend != slept.pitchBend
           || modWheel != slept.modWheel;
}

void Engine::sleepThrough(float* left, float* right, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;
    paths->lfosAlone(*this, slept.targets, numSamples);
    chorus.sweep(slept.chorus, numSamples);
    echo.skip(numSamples);
    paths->reverbSweep(reverb, numSamples);
    clock += static_cast<std::uint64_t>(numSamples);
    std::fill(left, left + numSamples, 0.0f);
    std::fill(right, right + numSamples, 0.0f);
}
} // namespace zarvo
