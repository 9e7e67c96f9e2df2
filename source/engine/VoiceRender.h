#pragma once

// One piece of the voices: the modulation all voices share; each voice's
// glide, envelopes and modulation; the oscillators of all voices side by
// side; each voice's filter coefficients; then drive, filter and mix of all
// voices at once, sample by sample. Hot code: included by the render copies
// (Copies.cpp) and the tests only.

#include "Engine.h"
#include "Filter.h"
#include "ModulationRender.h"
#include "OscillatorLanes.h"
#include "dsp/DspMath.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace zarvo
{
namespace voices
{
// What one piece's jobs hand on to the next. Per-sample values are indexed
// [sample][voice], as the oscillators' inputs are.
struct Piece
{
    VoicePiece in {};                      // the oscillators' inputs; in.count[v]: samples voice v renders
    Voice* rendering[kNumVoices] = {};
    float cutoff[kPiece][kNumVoices] = {};  // log2 Hz
    float gains[kPiece][kNumVoices] = {};  // 0 where a voice does not render
    bool finished[kNumVoices] = {};        // the voice's amplitude envelope ends in this piece
    float shown[kNumVoices][4];            // positions and warps at a voice's last sample
};

// Voice vi over the piece: glide and envelopes, then its modulation as
// straight loops. A voice that ends stops at its last sample.
inline void modulateVoice(Voice& v, int vi, const BlockConstants& b, const SharedModulation& shared, int count, Piece& piece) noexcept
{
    // Glide and envelopes step by step, unless all three hold still (a
    // sustained note), where every step would leave them as they are.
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
        v.pitch = v.targetPitch + (v.pitch - v.targetPitch) * b.glideCoef;
        pitch[j] = v.pitch;
        v.env2.step();
        e2[j] = v.env2.level;
        piece.finished[vi] = v.amp.step();
        amp[j] = v.amp.level;
        if (piece.finished[vi])
            break;
    }
    piece.in.count[vi] = n;

    VoicePiece& in = piece.in;
    const float* lfo = shared.lfo;
    const float* lfo2 = shared.lfo2;
    const float vel = v.velocity;
    const float velGain = 0.6f + 0.4f * vel;
    for (int j = 0; j < n; ++j)
    {
        in.pitch[j][vi] = pitch[j] + shared.bend[j] + lfo[j] * b.vibratoDepth;
        in.posA[j][vi] = clampf(shared.posA[j] + b.posLfoA * lfo[j] + b.posEnv * e2[j] + b.posLfo2A * lfo2[j] + b.posVelA * vel, 0.0f, 1.0f);
        in.posB[j][vi] = clampf(shared.posB[j] + b.posLfoB * lfo[j] + b.posEnv * e2[j] + b.posLfo2B * lfo2[j] + b.posVelB * vel, 0.0f, 1.0f);
        in.warpA[j][vi] = clampf(b.warpBaseA + b.warpEnvA * e2[j] + b.warpLfo2A * lfo2[j], -1.0f, 1.0f);
        in.warpB[j][vi] = clampf(b.warpBaseB + b.warpEnvB * e2[j] + b.warpLfo2B * lfo2[j], -1.0f, 1.0f);
        piece.cutoff[j][vi] = shared.cutoff[j] + b.envToCutoff * e2[j] + (pitch[j] - 60.0f) * b.keyToCutoff + b.lfoToCutoff * lfo[j];
        piece.gains[j][vi] = amp[j] * velGain * b.modeGain;
    }
    piece.shown[vi][0] = in.posA[n - 1][vi];
    piece.shown[vi][1] = in.posB[n - 1][vi];
    piece.shown[vi][2] = in.warpA[n - 1][vi];
    piece.shown[vi][3] = in.warpB[n - 1][vi];
}

// Filter coefficients follow each voice's cutoff and the resonance. Where
// none of them moves in the piece, every sample uses the ones already set
// (returns false); otherwise each sample gets its own set in coefficients.
inline bool followCutoffs(Engine& e, const SharedModulation& shared, int count, const Piece& piece,
                   VoiceFilters::Coefficients (&coefficients)[kPiece]) noexcept
{
    // All voices at once, sample by sample: which cutoffs or resonances
    // differ from those the coefficients were made for.
    using F8 = Vectors<kNumVoices>::F;
    using I8 = Vectors<kNumVoices>::I;
    const int* rendered = piece.in.count;
    const I8 renders = loadV<I8>(rendered);
    F8 setCutoff, setK1;
    for (int vi = 0; vi < kNumVoices; ++vi)
    {
        setCutoff[vi] = e.voices[vi].derived.cutoff;
        setK1[vi] = e.voices[vi].derived.k1;
    }
    I8 moved = {};
    for (int j = 0; j < count; ++j)
        moved = moved | ((renders > j) & ((loadV<F8>(piece.cutoff[j]) != setCutoff) | (splat<F8>(shared.k1[j]) != setK1)));
    if (!any(moved))
        return false;

    // Every voice's coefficients for every sample, from the gains of all
    // voices at once; a voice keeps its last ones past the samples it renders
    // (they filter 0 from a cleared state there).
    F8 now[2][3];
    for (int stage = 0; stage < 2; ++stage)
        for (int c = 0; c < 3; ++c)
            now[stage][c] = loadV<F8>(e.filters.a[stage][c]);
    for (int j = 0; j < count; ++j)
    {
        const I8 live = renders > j;
        const F8 g = filterGains(loadV<F8>(piece.cutoff[j]), e.sampleRate);
        for (int stage = 0; stage < 2; ++stage)
        {
            const float k = stage == 0 ? shared.filter[j].k1 : shared.filter[j].k2;
            const F8 a1 = 1.0f / (1.0f + g * (g + k));   // svfCoefficients, lane by lane
            const F8 a2 = g * a1;
            const F8 a3 = g * a2;
            now[stage][0] = select(live, a1, now[stage][0]);
            now[stage][1] = select(live, a2, now[stage][1]);
            now[stage][2] = select(live, a3, now[stage][2]);
            for (int c = 0; c < 3; ++c)
                storeV(coefficients[j][stage][c], now[stage][c]);
        }
    }
    for (int stage = 0; stage < 2; ++stage)
        for (int c = 0; c < 3; ++c)
            storeV(e.filters.a[stage][c], now[stage][c]);
    for (int vi = 0; vi < kNumVoices; ++vi)
        if (rendered[vi] > 0)
        {
            Voice::Derived& d = e.voices[vi].derived;
            d.cutoff = piece.cutoff[rendered[vi] - 1][vi];
            d.k1 = shared.k1[rendered[vi] - 1];
        }
    return true;
}

// The display follows one voice while it sounds, else the first that does.
inline void showVoice(Engine& e, const Piece& piece) noexcept
{
    const int* rendered = piece.in.count;
    if (rendered[e.displayVoice] == 0)
        for (int vi = 0; vi < kNumVoices; ++vi)
            if (rendered[vi] > 0)
            {
                e.displayVoice = vi;
                break;
            }
    if (rendered[e.displayVoice] > 0)
    {
        const float* shown = piece.shown[e.displayVoice];
        e.displayPos[0] = shown[0];
        e.displayPos[1] = shown[1];
        e.displayWarp[0] = shown[2];
        e.displayWarp[1] = shown[3];
    }
}
} // namespace voices

template <int Width>
inline void Engine::renderVoicePiece(const BlockConstants& b, const ModulationTargets& targets, int count, float* left,
                                     float* right) noexcept
{
    using namespace voices;
    SharedModulation shared;
    modulation.step(targets, smoothCoef, count, shared);
    Piece piece;
    std::copy(shared.levelA, shared.levelA + count, piece.in.levelA);
    std::copy(shared.levelB, shared.levelB + count, piece.in.levelB);
    for (int vi = 0; vi < b.voicesToRender; ++vi)
        if (voices[vi].active)
        {
            piece.rendering[vi] = &voices[vi];
            modulateVoice(voices[vi], vi, b, shared, count, piece);
        }

    float oscL[kPiece][kNumVoices], oscR[kPiece][kNumVoices];
    renderAnyVoices<Width>(piece.rendering, b.osc, piece.in, sampleRate, oscL, oscR);

    VoiceFilters::Coefficients coefficients[kPiece];
    const bool coefficientsMove = followCutoffs(*this, shared, count, piece, coefficients);
    for (int vi = 0; vi < kNumVoices; ++vi)
        if (piece.finished[vi])
        {
            voices[vi].active = false;
            voices[vi].env2.silence();
        }
    showVoice(*this, piece);

    // Drive and filter of all voices at once, sample by sample, then the
    // mix. A voice that does not render a sample has gain 0 and, its filter
    // cleared and fed 0, puts out 0: adding its exact zero to a sum that
    // started at +0 changes nothing, so every voice is summed.
    int* rendered = piece.in.count;
    int renderedMost = 0;
    bool anyFinishes = false;
    for (int vi = 0; vi < kNumVoices; ++vi)
    {
        renderedMost = std::max(renderedMost, rendered[vi]);
        anyFinishes = anyFinishes || piece.finished[vi];
    }
    for (int j = 0; j < count; ++j)
    {
        float sumL = 0.0f, sumR = 0.0f;
        if (j < renderedMost)
        {
            float outL[kNumVoices], outR[kNumVoices];
            const VoiceFilters::Coefficients& at = coefficientsMove ? coefficients[j] : filters.a;
            filters.process(0, oscL[j], outL, b.filterType, shared.filter[j], at);
            filters.process(1, oscR[j], outR, b.filterType, shared.filter[j], at);
            for (int vi = 0; vi < kNumVoices; ++vi)
            {
                sumL += outL[vi] * piece.gains[j][vi];
                sumR += outR[vi] * piece.gains[j][vi];
            }
            if (anyFinishes)
                for (int vi = 0; vi < kNumVoices; ++vi)
                    if (piece.finished[vi] && j == rendered[vi] - 1)
                        filters.clear(vi);
        }

        if (!std::isfinite(sumL) || !std::isfinite(sumR))
        {
            hardReset();
            sumL = sumR = 0.0f;
            renderedMost = 0;   // the rest of the piece is silent
            std::fill(rendered, rendered + kNumVoices, 0);
        }
        left[j] = sumL;
        right[j] = sumR;
    }
}
} // namespace zarvo
