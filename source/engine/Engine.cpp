#include "Engine.h"

#include "Bank.h"
#include "dsp/DspMath.h"
#include "Filter.h"
#include "Modulation.h"
#include "Oscillators.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace zarvo
{
namespace
{
constexpr float kSmoothSeconds = 0.004f;      // one-pole for values that would click
constexpr float kPolyGain = 0.5f;
constexpr float kMonoGain = 0.85f;
constexpr float kTwoPow32 = 4294967296.0f;

constexpr float beats[7] = { 1.0f, 1.5f, 0.5f, 0.75f, 0.33333334f, 0.25f, 2.0f };   // echo note values
constexpr float kMaxEchoMs = 2400.0f;
constexpr float kEffectOffThreshold = 0.001f;

bool isFinite(float x) noexcept { return std::isfinite(x); }

void copyVoiceCoefficients(const VoiceFilters::Coefficients& from, VoiceFilters::Coefficients& to, int voice) noexcept
{
    for (int stage = 0; stage < 2; ++stage)
        for (int c = 0; c < 3; ++c)
            to[stage][c][voice] = from[stage][c][voice];
}

} // namespace

Engine::Engine()
{
    const ParamInfo* table = paramTable();
    for (int i = 0; i < kNumParams; ++i)
        params[i] = table[i].def;
}

void Engine::prepare(double newSampleRate, int maxBlockSize)
{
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
        voice.amp.prepare(sampleRate);
        voice.env2.prepare(sampleRate);
        filters.clear(v);

        // Fixed seeds: every prepare restores the same unrelated start phases.
        std::uint32_t s = 9945u + 7919u * static_cast<std::uint32_t>(v);
        for (int k = 0; k < kMaxUnison; ++k)
            voice.phaseA[k] = static_cast<float>(s = xorshift32(s)) / kTwoPow32;
        for (int k = 0; k < kMaxUnison; ++k)
            voice.phaseB[k] = static_cast<float>(s = xorshift32(s)) / kTwoPow32;
        voice.noiseState = s;
    }

    smoothCoef = 1.0f - std::exp(-1.0f / (kSmoothSeconds * sampleRate));
    chorus.prepare(sampleRate);
    echo.prepare(sampleRate);
    reverb.prepare(sampleRate, maxBlockSize);
    numHeld = 0;
    snapSmoothing = true;
}

void Engine::publishDisplayWithoutVoices() noexcept
{
    const float* P = params;
    displayPos[0] = clampf(P[p::apos] + 0.5f * P[p::mlfoa] * lfoValue + 0.5f * P[p::al2pos] * lfo2Value, 0.0f, 1.0f);
    displayPos[1] = clampf(P[p::bpos] + 0.5f * P[p::mlfob] * lfoValue + 0.5f * P[p::bl2pos] * lfo2Value, 0.0f, 1.0f);
    displayWarp[0] = clampf(P[p::awarp] + P[p::al2w] * lfo2Value, -1.0f, 1.0f);
    displayWarp[1] = clampf(P[p::bwarp] + P[p::bl2w] * lfo2Value, -1.0f, 1.0f);
}

void Engine::runEffects(float* left, float* right, int numSamples) noexcept
{
    const float* P = params;
    ferrowind::echo::Params echoParams;
    const int note = std::clamp(truncIndex(P[p::dsync]), 0, 6);
    echoParams.timeMs = std::min(60000.0f / tempo * beats[note], kMaxEchoMs);
    echoParams.feedback = 0.92f * P[p::dfb];
    echoParams.mix = 0.5f * P[p::dmix];
    echoParams.width = 1.2f;
    echoParams.enabled = P[p::dmix] > kEffectOffThreshold;
    echo.wide = reverb.wide = wideVectors;
    echo.run(left, right, numSamples, echoParams);

    ferrowind::reverb::Params reverbParams;
    reverbParams.decaySeconds = P[p::rdecay];
    reverbParams.mix = 0.5f * P[p::rmix];
    reverbParams.enabled = P[p::rmix] > kEffectOffThreshold;
    for (int done = 0; done < numSamples; done += reverb.chunkSize())
        reverb.run(left + done, right + done, std::min(reverb.chunkSize(), numSamples - done), reverbParams);
}

void Engine::process(float* left, float* right, int numSamples) noexcept
{
    if (wideVectors)
        renderWide(left, right, numSamples);
    else
        renderBase(left, right, numSamples);
}

ZARVO_WIDE void Engine::renderWide(float* left, float* right, int numSamples) noexcept
{
    render(left, right, numSamples);
}

void Engine::renderBase(float* left, float* right, int numSamples) noexcept
{
    render(left, right, numSamples);
}

ZARVO_INLINE void Engine::render(float* left, float* right, int numSamples) noexcept
{
    const float* P = params;

    for (Voice& v : voices)
    {
        v.amp.setParameters(P[p::aa], P[p::ad], P[p::as], P[p::ar]);
        v.env2.setParameters(P[p::fa], P[p::fd], P[p::fs], P[p::fr]);
        v.forgetDerived();
    }

    const ModulationTargets targets = ModulationTargets::make(*this);
    if (snapSmoothing)
    {
        snapSmoothers(*this, targets);
        snapSmoothing = false;
    }

    OscSetup osc;
    osc.setup(P);
    osc.wide = wideVectors;
    const float vibratoDepth = 2.0f * P[p::mlfop] * P[p::mlfop] + 0.6f * modWheel;   // semitones per LFO unit
    const int filterType = truncIndex(P[p::ftype]);
    const float envToCutoff = 7.0f * P[p::fenv];       // octaves at full envelope
    const float keyToCutoff = P[p::fkey] / 12.0f;      // octaves per semitone from note 60
    const float lfoToCutoff = 3.0f * P[p::mlfof];

    const Chorus::Setup chorusSetup = chorus.setup(P[p::chorus]);

    const float glideTime = P[p::glide];
    const float glideCoef = glideTime > kGlideThreshold ? std::exp(-1.0f / (glideTime * sampleRate)) : 0.0f;
    const float modeGain = voiceMode == 0 ? kPolyGain : kMonoGain;
    const int voicesToRender = voiceMode == 0 ? kNumVoices : 1;

    // Parameters the voices read every sample, held in locals: the voices'
    // own stores cannot change them, so the compiler keeps them in registers.
    const float posLfoA = 0.5f * P[p::mlfoa], posLfoB = 0.5f * P[p::mlfob];
    const float posLfo2A = 0.5f * P[p::al2pos], posLfo2B = 0.5f * P[p::bl2pos];
    const float posEnv = P[p::menvpos], posVelA = P[p::avelpos], posVelB = P[p::bvelpos];
    const float warpBaseA = P[p::awarp], warpEnvA = P[p::aenvw], warpLfo2A = P[p::al2w];
    const float warpBaseB = P[p::bwarp], warpEnvB = P[p::benvw], warpLfo2B = P[p::bl2w];

    for (int start = 0; start < numSamples; start += kPiece)
    {
        const int count = std::min(kPiece, numSamples - start);

        // What all voices share, sample by sample: smoothers, LFOs and the
        // filter constants.
        SharedModulation shared;
        stepSharedModulation(*this, targets, count, shared);
        const float* cutoffAt = shared.cutoff;
        const float* bendAt = shared.bend;
        const float* posAAt = shared.posA;
        const float* posBAt = shared.posB;
        const float* lfoAt = shared.lfo;
        const float* lfo2At = shared.lfo2;
        const float* k1At = shared.k1;
        const FilterConstants* filterAt = shared.filter;

        // Each voice over the whole piece: its envelopes and modulation; then
        // the oscillators of all voices side by side; then each voice's filter
        // coefficients sample by sample. A voice that ends stops at its last
        // sample.
        VoicePiece in {};
        std::copy(shared.levelA, shared.levelA + count, in.levelA);
        std::copy(shared.levelB, shared.levelB + count, in.levelB);
        Voice* rendering[kNumVoices] = {};
        float cutoff[kNumVoices][kPiece];
        float gains[kPiece][kNumVoices] = {};   // 0 where a voice does not render
        int (&rendered)[kNumVoices] = in.count;   // samples of this piece each voice renders
        bool finished[kNumVoices] = {};
        float shown[kNumVoices][4];       // positions and warps at a voice's last sample
        for (int vi = 0; vi < voicesToRender; ++vi)
        {
            Voice& v = voices[vi];
            if (!v.active)
                continue;
            rendering[vi] = &v;

            // Glide and envelopes step by step, unless all three hold still
            // (a sustained note), where every step would leave them as they are.
            float pitch[kPiece], e2[kPiece], amp[kPiece];
            int n = 0;
            if (v.pitch == v.targetPitch && v.env2.settled() && v.amp.settled())
            {
                std::fill(pitch, pitch + count, v.pitch);
                std::fill(e2, e2 + count, v.env2.level);
                std::fill(amp, amp + count, v.amp.level);
                n = count;
            }
            while (n < count)
            {
                const int j = n++;
                v.pitch = v.targetPitch + (v.pitch - v.targetPitch) * glideCoef;
                pitch[j] = v.pitch;
                v.env2.step();
                e2[j] = v.env2.level;
                finished[vi] = v.amp.step();
                amp[j] = v.amp.level;
                if (finished[vi])
                    break;
            }
            rendered[vi] = n;

            // The modulation, as straight loops over the piece.
            const float vel = v.velocity;
            const float velGain = 0.6f + 0.4f * vel;
            for (int j = 0; j < n; ++j)
            {
                in.pitch[j][vi] = pitch[j] + bendAt[j] + lfoAt[j] * vibratoDepth;
                in.posA[j][vi] = clampf(posAAt[j] + posLfoA * lfoAt[j] + posEnv * e2[j] + posLfo2A * lfo2At[j] + posVelA * vel, 0.0f, 1.0f);
                in.posB[j][vi] = clampf(posBAt[j] + posLfoB * lfoAt[j] + posEnv * e2[j] + posLfo2B * lfo2At[j] + posVelB * vel, 0.0f, 1.0f);
                in.warpA[j][vi] = clampf(warpBaseA + warpEnvA * e2[j] + warpLfo2A * lfo2At[j], -1.0f, 1.0f);
                in.warpB[j][vi] = clampf(warpBaseB + warpEnvB * e2[j] + warpLfo2B * lfo2At[j], -1.0f, 1.0f);
                cutoff[vi][j] = cutoffAt[j] + envToCutoff * e2[j] + (pitch[j] - 60.0f) * keyToCutoff + lfoToCutoff * lfoAt[j];
                gains[j][vi] = amp[j] * velGain * modeGain;
            }
            shown[vi][0] = in.posA[n - 1][vi];
            shown[vi][1] = in.posB[n - 1][vi];
            shown[vi][2] = in.warpA[n - 1][vi];
            shown[vi][3] = in.warpB[n - 1][vi];
        }

        float oscL[kPiece][kNumVoices], oscR[kPiece][kNumVoices];
        renderVoices(rendering, osc, in, sampleRate, oscL, oscR);

        // Filter coefficients follow each voice's cutoff and the resonance.
        // Where none of them moves in the piece, every sample uses the ones
        // already set; otherwise each sample gets its own set.
        bool coefficientsMove = false;
        for (int vi = 0; vi < kNumVoices; ++vi)
        {
            const Voice::Derived& d = voices[vi].derived;
            const float setCutoff = d.cutoff, setK1 = d.k1;
            int moves = 0;   // counted without short cuts, so that the loop vectorises
            for (int j = 0; j < rendered[vi]; ++j)
                moves += static_cast<int>(cutoff[vi][j] != setCutoff) | static_cast<int>(k1At[j] != setK1);
            coefficientsMove = coefficientsMove || moves > 0;
        }
        VoiceFilters::Coefficients coefficients[kPiece];
        for (int vi = 0; vi < kNumVoices; ++vi)
        {
            if (coefficientsMove)
            {
                Voice::Derived& d = voices[vi].derived;
                for (int j = 0; j < rendered[vi]; ++j)
                {
                    if (cutoff[vi][j] != d.cutoff || filterAt[j].k1 != d.k1)
                    {
                        filters.setCoefficients(vi, filterGain(cutoff[vi][j], sampleRate), filterAt[j]);
                        d.cutoff = cutoff[vi][j];
                        d.k1 = filterAt[j].k1;
                    }
                    copyVoiceCoefficients(filters.a, coefficients[j], vi);
                }
                // Samples a voice does not render filter 0 from a cleared
                // state, with any finite coefficients.
                for (int j = rendered[vi]; j < count; ++j)
                    copyVoiceCoefficients(filters.a, coefficients[j], vi);
            }
            if (finished[vi])
            {
                voices[vi].active = false;
                voices[vi].env2.silence();
            }
        }

        // The display follows one voice while it sounds, else the first that does.
        if (rendered[displayVoice] == 0)
            for (int vi = 0; vi < kNumVoices; ++vi)
                if (rendered[vi] > 0)
                {
                    displayVoice = vi;
                    break;
                }
        if (rendered[displayVoice] > 0)
        {
            displayPos[0] = shown[displayVoice][0];
            displayPos[1] = shown[displayVoice][1];
            displayWarp[0] = shown[displayVoice][2];
            displayWarp[1] = shown[displayVoice][3];
        }

        // Drive and filter of all voices at once, sample by sample, then the
        // mix. A voice that does not render a sample has gain 0 and, its
        // filter cleared and fed 0, puts out 0: adding its exact zero to a sum
        // that started at +0 changes nothing, so every voice is summed.
        int renderedMost = 0;
        bool anyFinishes = false;
        for (int vi = 0; vi < kNumVoices; ++vi)
        {
            renderedMost = std::max(renderedMost, rendered[vi]);
            anyFinishes = anyFinishes || finished[vi];
        }
        for (int j = 0; j < count; ++j)
        {
            float sumL = 0.0f, sumR = 0.0f;
            if (j < renderedMost)
            {
                float outL[kNumVoices], outR[kNumVoices];
                const VoiceFilters::Coefficients& at = coefficientsMove ? coefficients[j] : filters.a;
                filters.process(0, oscL[j], outL, filterType, filterAt[j], at);
                filters.process(1, oscR[j], outR, filterType, filterAt[j], at);
                for (int vi = 0; vi < kNumVoices; ++vi)
                {
                    sumL += outL[vi] * gains[j][vi];
                    sumR += outR[vi] * gains[j][vi];
                }
                if (anyFinishes)
                    for (int vi = 0; vi < kNumVoices; ++vi)
                        if (finished[vi] && j == rendered[vi] - 1)
                            filters.clear(vi);
            }

            if (!isFinite(sumL) || !isFinite(sumR))
            {
                hardReset();
                sumL = sumR = 0.0f;
                renderedMost = 0;   // the rest of the piece is silent
                std::fill(std::begin(rendered), std::end(rendered), 0);
            }
            left[start + j] = sumL;
            right[start + j] = sumR;
        }
    }

    chorus.process(chorusSetup, left, right, numSamples);
    runEffects(left, right, numSamples);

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

    bool anyActive = false;
    for (const Voice& v : voices)
        anyActive = anyActive || v.active;
    if (!anyActive)
        publishDisplayWithoutVoices();
}
} // namespace zarvo
