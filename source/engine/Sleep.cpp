// How an idle engine stops computing, and wakes exactly where it would have
// been: a sleeping engine holds every smoother at its target and every
// effect cleared, so only the free-running modulation moves on (its steps
// are in SpanRender.h, with the render).

#include "Engine.h"

#include "Modulation.h"
#include "dsp/DspMath.h"

#include <algorithm>
#include <cstring>

namespace zarvo
{
bool Engine::mayFallAsleep(const BlockConstants& b, const ModulationTargets& targets) const noexcept
{
    if (!sleeps)
        return false;
    for (const Voice& v : voices)
        if (v.active)
            return false;
    // The cheap questions first; the effects' lines are read last, and a
    // loud one stops the reading soon.
    return modulation.settled(targets, smoothCoef) && echo.settled(b.echo) && reverb.settled(b.reverb)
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

} // namespace zarvo
