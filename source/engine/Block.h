#pragma once

#include "Oscillators.h"
#include "effects/Chorus.h"
#include "effects/Echo.h"
#include "effects/Reverb.h"

namespace zarvo
{
class Engine;

// The constants of one process() call that the voices and the effects read.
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
    ferrowind::echo::Params echo;
    ferrowind::reverb::Params reverb;

    static BlockConstants make(const Engine& engine) noexcept;
};
} // namespace zarvo
