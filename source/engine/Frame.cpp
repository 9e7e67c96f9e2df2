// The frame around the voices: the effect chain (chorus, echo, reverb), and
// the output stage (volume, soft clip, meter) over a whole process() call.

#include "Engine.h"

#include "Render.h"
#include "dsp/DspMath.h"

#include <algorithm>
#include <cmath>

namespace zarvo
{
namespace
{
constexpr float kEchoBeats[7] = { 1.0f, 1.5f, 0.5f, 0.75f, 0.33333334f, 0.25f, 2.0f };   // beats per repeat, one per dsync choice
constexpr float kMaxEchoMs = 2400.0f;
constexpr float kEffectOffThreshold = 0.001f;   // mix amounts at or below this take no new input
} // namespace

ferrowind::echo::Params Engine::echoParams() const noexcept
{
    const float* P = params;
    ferrowind::echo::Params echoParams;
    const int note = std::clamp(truncIndex(P[p::dsync]), 0, 6);
    echoParams.timeMs = std::min(60000.0f / tempo * kEchoBeats[note], kMaxEchoMs);
    echoParams.feedback = 0.92f * P[p::dfb];
    echoParams.mix = 0.5f * P[p::dmix];
    echoParams.width = 1.2f;
    echoParams.enabled = P[p::dmix] > kEffectOffThreshold;
    return echoParams;
}

ferrowind::reverb::Params Engine::reverbParams() const noexcept
{
    const float* P = params;
    ferrowind::reverb::Params reverbParams;
    reverbParams.decaySeconds = P[p::rdecay];
    reverbParams.mix = 0.5f * P[p::rmix];
    reverbParams.enabled = P[p::rmix] > kEffectOffThreshold;
    return reverbParams;
}

void Engine::runEffects(const BlockConstants& b, float* left, float* right, int numSamples) noexcept
{
    chorus.process(b.chorus, left, right, numSamples);
    paths->echo(echo, left, right, numSamples, echoParams());
    const ferrowind::reverb::Params reverbNow = reverbParams();
    for (int done = 0; done < numSamples; done += reverb.chunkSize())
        paths->reverb(reverb, left + done, right + done, std::min(reverb.chunkSize(), numSamples - done), reverbNow);
}

void Engine::runOutputStage(float* left, float* right, int numSamples) noexcept
{
    // The clipping vectorises on its own; the peak, kept apart, would stop it.
    for (int i = 0; i < numSamples; ++i)
    {
        left[i] = softClip(left[i] * smoothGain);
        right[i] = softClip(right[i] * smoothGain);
    }
    float peak = 0.0f;
    for (int i = 0; i < numSamples; ++i)
        peak = std::max(peak, std::max(std::fabs(left[i]), std::fabs(right[i])));
    meter = std::max(0.9f * meter, peak);
}

ZARVO_BASE_COPY void runEffectsBase(Engine& e, const BlockConstants& b, float* l, float* r, int n) noexcept { e.runEffects(b, l, r, n); }
ZARVO_BASE_COPY void runOutputStageBase(Engine& e, float* l, float* r, int n) noexcept { e.runOutputStage(l, r, n); }
#ifdef ZARVO_AVX2_COPY
ZARVO_AVX2_COPY void runEffectsAvx2(Engine& e, const BlockConstants& b, float* l, float* r, int n) noexcept { e.runEffects(b, l, r, n); }
ZARVO_AVX2_COPY void runOutputStageAvx2(Engine& e, float* l, float* r, int n) noexcept { e.runOutputStage(l, r, n); }
#endif
} // namespace zarvo
