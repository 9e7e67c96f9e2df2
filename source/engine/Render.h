#pragma once

#include "Modulation.h"
#include "Oscillators.h"
#include "dsp/Isa.h"
#include "effects/Chorus.h"
#include "effects/Echo.h"
#include "effects/Reverb.h"

// What one process() call hands to its jobs, and the table of the render
// copies the engine runs (dsp/Isa.h).

namespace zarvo
{
class Engine;

// The constants of one process() call that every voice reads.
struct BlockConstants
{
    OscSetup osc;
    int filterType = 0;
    int voicesToRender = kNumVoices;   // mono and legato render voice 0 only
    float vibratoDepth = 0.0f;         // semitones per LFO unit
    float envToCutoff = 0.0f;          // octaves at full envelope
    float keyToCutoff = 0.0f;          // octaves per semitone from note 60
    float lfoToCutoff = 0.0f;          // octaves per LFO unit
    float glideCoef = 0.0f;            // 0: no glide
    float modeGain = 0.0f;
    float posLfoA = 0.0f, posLfoB = 0.0f, posLfo2A = 0.0f, posLfo2B = 0.0f;
    float posEnv = 0.0f, posVelA = 0.0f, posVelB = 0.0f;
    float warpBaseA = 0.0f, warpEnvA = 0.0f, warpLfo2A = 0.0f;
    float warpBaseB = 0.0f, warpEnvB = 0.0f, warpLfo2B = 0.0f;
    Chorus::Setup chorus {};

    static BlockConstants make(const Engine& engine) noexcept;
};

// The hot routines of one copy. The engine holds one table, picked once when
// it is made; everything these call runs in the same copy.
struct RenderPaths
{
    const char* name;   // "base" or "avx2"
    // One piece (at most kPiece samples) of every voice, filtered and mixed,
    // with the shared modulation stepped toward the targets.
    void (*voices)(Engine&, const BlockConstants&, const ModulationTargets&, int count, float* left, float* right) noexcept;
    decltype(&stepSharedModulationBase) modulation;
    decltype(&renderVoicesBase) oscillators;
    // The effect chain, and the output stage over a whole process() call.
    void (*effects)(Engine&, const BlockConstants&, float* left, float* right, int numSamples) noexcept;
    void (*output)(Engine&, float* left, float* right, int numSamples) noexcept;
    decltype(&ferrowind::echo::runBase) echo;
    decltype(&ferrowind::reverb::runBase) reverb;
    // What a sleeping engine still moves on.
    decltype(&stepLfosAloneBase) lfosAlone;
    decltype(&ferrowind::reverb::sweepBase) reverbSweep;
};

// The copies of the engine's own routines (VoiceRender.cpp, Frame.cpp).
void renderVoicePieceBase(Engine& e, const BlockConstants& b, const ModulationTargets& targets, int count, float* left, float* right) noexcept;
void runEffectsBase(Engine& e, const BlockConstants& b, float* left, float* right, int numSamples) noexcept;
void runOutputStageBase(Engine& e, float* left, float* right, int numSamples) noexcept;
#ifdef ZARVO_AVX2_COPY
void renderVoicePieceAvx2(Engine& e, const BlockConstants& b, const ModulationTargets& targets, int count, float* left, float* right) noexcept;
void runEffectsAvx2(Engine& e, const BlockConstants& b, float* left, float* right, int numSamples) noexcept;
void runOutputStageAvx2(Engine& e, float* left, float* right, int numSamples) noexcept;
#endif

const RenderPaths& basePaths() noexcept;    // runs on every processor
const RenderPaths* avx2Paths() noexcept;    // null where not built or this processor lacks AVX2
const RenderPaths& renderPaths() noexcept;  // the fastest this processor runs
} // namespace zarvo
