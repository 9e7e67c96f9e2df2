/*
 * Turns envelope times into the per-sample coefficients step() multiplies by, so exponentials are
 * computed only when a time changes.
 */
#include "Envelope.h"

#include <algorithm>
#include <cmath>

namespace zarvo
{
namespace
{
constexpr float kAttackLog = 1.466337f;   // ln(1.3 / 0.3): from 0, aiming at 1.3 crosses 1 after the attack time
constexpr float kDecayLog = 9.210441f;    // ln(10001): distance 1 shrinks to the 0.0001 overshoot in the time
constexpr float kMinAttack = 0.0005f;
constexpr float kMinDecay = 0.001f;
} // namespace

void Envelope::prepare(float newSampleRate) noexcept
{
    level = 0.0f;
    stage = idle;
    sampleRate = newSampleRate;
    sustainLevel = 1.0f;
    // No time of 0 or more equals -1, so the next setParameters() remakes all three coefficients
    // for the new rate.
    attackTime = decayTime = releaseTime = -1.0f;
    attackCoef = attackStep = decayCoef = releaseCoef = 0.0f;
}

void Envelope::setParameters(float a, float d, float s, float r) noexcept
{
    if (a != attackTime)
    {
        attackTime = a;
        // A time of 0 counts as 0.0005 s, 24 samples at 48 kHz, which keeps the divisor above 0.
        attackCoef = std::exp(-kAttackLog / (sampleRate * std::max(kMinAttack, a)));
        // Repeated steps approach attackStep / (1 - attackCoef) = 1.3.
        attackStep = (1.0f - attackCoef) * 1.3f;
    }
    if (d != decayTime)
    {
        decayTime = d;
        decayCoef = std::exp(-kDecayLog / (sampleRate * std::max(kMinDecay, d)));
    }
    if (r != releaseTime)
    {
        releaseTime = r;
        releaseCoef = std::exp(-kDecayLog / (sampleRate * std::max(kMinDecay, r)));
    }
    sustainLevel = s;
}
} // namespace zarvo
