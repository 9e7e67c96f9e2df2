/*
 * Runs the synthesizer call by call. prepare() resets the voices, effects and smoothing for a
 * sample rate and has to come before process(). A sleeping engine that nothing wakes takes a short
 * path; otherwise process() rebuilds the derived constants and modulation targets if their inputs
 * changed, then hands both to the chosen render copy. madeFrom remembers the inputs of the last
 * rebuild, so calls with unchanged settings skip that work.
 */
#include "Engine.h"

#include "Bank.h"
#include "dsp/DspMath.h"
#include "Filter.h"
#include "Modulation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace zarvo
{
namespace
{
constexpr float kSmoothSeconds = 0.004f;      // one-pole for values that would click
constexpr float kPolyGain = 0.5f;
constexpr float kMonoGain = 0.85f;
constexpr float kTwoPow32 = 4294967296.0f;
constexpr float kEchoBeats[7] = { 1.0f, 1.5f, 0.5f, 0.75f, 0.33333334f, 0.25f, 2.0f };   // beats per repeat, one per dsync choice
constexpr float kMaxEchoMs = 2400.0f;
constexpr float kEffectOffThreshold = 0.001f;   // mix amounts at or below this take no new input
} // namespace

// Tuning starts as the identity: note n sounds at pitch n.
Engine::Engine()
{
    const ParamInfo* table = paramTable();
    for (int i = 0; i < kNumParams; ++i)
        params[i] = table[i].def;
    for (int n = 0; n < kNumNotes; ++n)
        tuning[n] = static_cast<float>(n);
}

void Engine::prepare(double newSampleRate, int maxBlockSize)
{
    // Forces the bank to be built here, so that process() does not bear the cost.
    Bank::get();
    sampleRate = static_cast<float>(newSampleRate);

    for (int v = 0; v < kNumVoices; ++v)
    {
        Voice& voice = voices[v];
        voice.active = voice.gate = voice.sustained = false;
        voice.note = -1;
        voice.velocity = 1.0f;
        voice.pitch = voice.targetPitch = 60.0f;
        std::fill(std::begin(voice.lastA), std::end(voice.lastA), 0.0f);
        std::fill(std::begin(voice.lastB), std::end(voice.lastB), 0.0f);
        voice.subPhase = 0.0f;
        voice.stamp = 0;
        voice.bend = voice.pressure = voice.slide = 0.0f;
        voice.amp.prepare(sampleRate);
        voice.env2.prepare(sampleRate);
        filters.clear(v);

        // Fixed seeds: every prepare restores the same unrelated start phases.
        std::uint32_t s = 9945u + 7919u * static_cast<std::uint32_t>(v);
        // One generator runs on through both phase sets and then seeds the noise, so a change to
        // kMaxUnison or to the order alters them all. The seed must not be 0, where xorshift32
        // would stay.
        for (int k = 0; k < kMaxUnison; ++k)
            voice.phaseA[k] = static_cast<float>(s = xorshift32(s)) / kTwoPow32;
        for (int k = 0; k < kMaxUnison; ++k)
            voice.phaseB[k] = static_cast<float>(s = xorshift32(s)) / kTwoPow32;
        voice.noiseState = s;
    }

    // Share of the remaining distance covered per sample: about 0.0052 at 48 kHz.
    smoothCoef = 1.0f - std::exp(-1.0f / (kSmoothSeconds * sampleRate));
    chorus.prepare(sampleRate);
    echo.prepare(sampleRate);
    reverb.prepare(sampleRate, maxBlockSize);
    numHeld = 0;
    snapSmoothing = true;
    asleep = false;
    clock = 0;
    // constantsHold() does not compare the sample rate, yet the glide coefficient depends on it,
    // so the next process() must rebuild.
    madeFrom.valid = false;
}

// With no voice to supply envelope or velocity, the display shows the base settings moved by the
// LFOs alone. The weights repeat those in BlockConstants::make and must change with them.
void Engine::publishDisplayWithoutVoices() noexcept
{
    const float* P = params;
    const float lfo = modulation.lfoValue, lfo2 = modulation.lfo2Value;
    displayPos[0] = clampf(P[p::apos] + 0.5f * P[p::mlfoa] * lfo + 0.5f * P[p::al2pos] * lfo2, 0.0f, 1.0f);
    displayPos[1] = clampf(P[p::bpos] + 0.5f * P[p::mlfob] * lfo + 0.5f * P[p::bl2pos] * lfo2, 0.0f, 1.0f);
    displayWarp[0] = clampf(P[p::awarp] + P[p::al2w] * lfo2, -1.0f, 1.0f);
    displayWarp[1] = clampf(P[p::bwarp] + P[p::bl2w] * lfo2, -1.0f, 1.0f);
}

BlockConstants BlockConstants::make(const Engine& engine) noexcept
{
    const float* P = engine.params;
    BlockConstants b;
    b.osc.setup(P);
    b.filterType = truncIndex(P[p::ftype]);
    b.voicesToRender = engine.voiceMode == 0 ? kNumVoices : 1;
    // Squaring gives finer control at small depths: 0.5 yields half a semitone, 1 yields two.
    b.vibratoDepth = 2.0f * P[p::mlfop] * P[p::mlfop] + 0.6f * engine.modWheel;
    b.envToCutoff = 7.0f * P[p::fenv];
    b.keyToCutoff = P[p::fkey] / 12.0f;
    b.lfoToCutoff = 3.0f * P[p::mlfof];
    const float glideTime = P[p::glide];
    // Per-sample decay of the glide: 0.1 s at 48 kHz gives about 0.9998.
    b.glideCoef = glideTime > kGlideThreshold ? std::exp(-1.0f / (glideTime * engine.sampleRate)) : 0.0f;
    b.modeGain = engine.voiceMode == 0 ? kPolyGain : kMonoGain;
    b.posLfoA = 0.5f * P[p::mlfoa];
    b.posLfoB = 0.5f * P[p::mlfob];
    b.posLfo2A = 0.5f * P[p::al2pos];
    b.posLfo2B = 0.5f * P[p::bl2pos];
    b.posEnv = P[p::menvpos];
    b.posVelA = P[p::avelpos];
    b.posVelB = P[p::bvelpos];
    b.warpBaseA = P[p::awarp];
    b.warpEnvA = P[p::aenvw];
    b.warpLfo2A = P[p::al2w];
    b.warpBaseB = P[p::bwarp];
    b.warpEnvB = P[p::benvw];
    b.warpLfo2B = P[p::bl2w];
    b.chorus = engine.chorus.setup(P[p::chorus]);

    // The clamp keeps the index inside the seven entries of kEchoBeats.
    const int note = std::clamp(truncIndex(P[p::dsync]), 0, 6);
    // At tempo 120, choice 1 gives 500 * 1.5 = 750 ms; at tempo 40, choice 6 would give 3000 ms
    // and is held at 2400.
    b.echo.timeMs = std::min(60000.0f / engine.tempo * kEchoBeats[note], kMaxEchoMs);
    // Even a setting of 1 stays below unity, so the repeats die away.
    b.echo.feedback = 0.92f * P[p::dfb];
    b.echo.mix = 0.5f * P[p::dmix];
    b.echo.width = 1.2f;
    b.echo.enabled = P[p::dmix] > kEffectOffThreshold;
    b.reverb.decaySeconds = P[p::rdecay];
    b.reverb.mix = 0.5f * P[p::rmix];
    b.reverb.enabled = P[p::rmix] > kEffectOffThreshold;
    return b;
}

// Any engine value that the constants are made from must be compared here and stored in process(),
// or a change to it would go unnoticed. The sample rate is covered by prepare() clearing valid.
bool Engine::constantsHold() const noexcept
{
    // Compared bit for bit, as the sleeping engine compares them.
    return madeFrom.valid && std::memcmp(params, madeFrom.params, sizeof params) == 0 && tempo == madeFrom.tempo
           && pitchBend == madeFrom.pitchBend && modWheel == madeFrom.modWheel && voiceMode == madeFrom.voiceMode;
}

void Engine::process(float* left, float* right, int numSamples) noexcept
{
    if (asleep && !wakes())
    {
        paths->sleep(*this, left, right, numSamples);
        meter *= 0.9f;   // the output stage over silence
        publishDisplayWithoutVoices();
        return;
    }
    asleep = false;

    if (!constantsHold())
    {
        const float* P = params;
        const BlockConstants made = BlockConstants::make(*this);
        // What the voices derive from pitch, warps and cutoff holds as long
        // as the oscillator set-up does (the sample rate only moves in prepare).
        const bool forget = !madeFrom.valid || !(made.osc == callBlock.osc);
        // Has to follow the comparison above, which needs the previous oscillator set-up.
        callBlock = made;
        for (Voice& v : voices)
        {
            v.amp.setParameters(P[p::aa], P[p::ad], P[p::as], P[p::ar]);
            v.env2.setParameters(P[p::fa], P[p::fd], P[p::fs], P[p::fr]);
            if (forget)
                v.forgetDerived();
        }
        callTargets = ModulationTargets::make(*this);
        std::copy(params, params + kNumParams, madeFrom.params);
        madeFrom.tempo = tempo;
        madeFrom.pitchBend = pitchBend;
        madeFrom.modWheel = modWheel;
        madeFrom.voiceMode = voiceMode;
        madeFrom.valid = true;
    }
    // Comes after the rebuild, because it needs current targets: the first call after prepare()
    // starts at them instead of gliding there.
    if (snapSmoothing)
    {
        modulation.snap(callTargets);
        snapSmoothing = false;
    }
    paths->render(*this, callBlock, callTargets, left, right, numSamples);

    // Checked after the render, so the voices' state at the end of the call decides who supplies
    // the display.
    bool anyActive = false;
    for (const Voice& v : voices)
        anyActive = anyActive || v.active;
    if (!anyActive)
        publishDisplayWithoutVoices();
}
} // namespace zarvo
