#pragma once

#include "engine/Engine.h"
#include "processor/Presets.h"

// Patches the benchmark and the tests share.
namespace patches
{
// Writes a factory preset into an engine's parameter snapshot, the way a
// program change does: listed values, defaults for the rest.
inline void applyPreset(zarvo::Engine& engine, const zarvo::Preset& preset)
{
    for (int i = 0; i < zarvo::kNumParams; ++i)
        engine.params[i] = zarvo::presetValue(preset, i);
}

// The most expensive sound the parameters allow: seven unison copies on both
// oscillators, strong warps, FM both ways, a resonant LP24 and every effect.
inline void applyWorstCase(zarvo::Engine& engine)
{
    applyPreset(engine, zarvo::presets()[0]);
    namespace p = zarvo::p;
    float* P = engine.params;
    P[p::uni] = 6.0f;
    P[p::awarp] = 0.7f;
    P[p::bwarp] = -0.7f;
    P[p::afm] = 0.6f;
    P[p::bfm] = 0.5f;
    P[p::blvl] = 0.6f;
    P[p::ftype] = 0.0f;
    P[p::reso] = 0.85f;
    P[p::sub] = 0.3f;
    P[p::noise] = 0.05f;
    P[p::chorus] = 0.5f;
    P[p::dmix] = 0.3f;
    P[p::rmix] = 0.4f;
}

// One plain, bright voice: a single copy of oscillator A, no effects, so that
// a note's pitch can be measured to a hundredth of a cent.
inline void applyPlain(zarvo::Engine& engine)
{
    namespace p = zarvo::p;
    float* P = engine.params;
    P[p::uni] = 0.0f;
    P[p::blvl] = 0.0f;
    P[p::chorus] = 0.0f;
    P[p::rmix] = 0.0f;
    P[p::dmix] = 0.0f;
}

// The chord every preset is measured with.
constexpr int kChord[8] = { 48, 52, 55, 59, 60, 64, 67, 71 };
} // namespace patches
