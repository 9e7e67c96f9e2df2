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
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>

namespace zarvo
{
namespace voices
{
// What one piece's jobs hand on to the next. Per-sample values are indexed
// [sample][voice], as the oscillators' inputs are.
struct Piece
{
    VoicePiece in;                         // the oscillators' inputs; in.count[v]: samples voice v renders
    Voice* rendering[kNumVoices] = {};
    float cutoff[kPiece][kNumVoices];      // log2 Hz
    float gains[kPiece][kNumVoices];       // 0 where a voice does not render
    bool finished[kNumVoices] = {};        // the voice's amplitude envelope ends in this piece
};

// The glides and envelopes of all voices over the piece, side by side ([sample][voice]).
struct Steps
{
    float pitch[kPiece][kNumVoices], e2[kPiece][kNumVoices], amp[kPiece][kNumVoices];
    int count[kNumVoices] = {};   // samples each voice renders: up to the one its amplitude envelope ends in
};

// One envelope's state and coefficients on the voice lanes.
struct EnvelopeLanes
{
    using F8 = Vectors<kNumVoices>::F;
    using I8 = Vectors<kNumVoices>::I;
    F8 level = {}, attackCoef = {}, attackStep = {}, decayCoef = {}, decayTerm = {}, sustainLevel = {}, releaseCoef = {},
       releaseTerm = {};
    I8 stage = {};
    // The stages that may move some lane during the piece: a stage moves on
    // only from attack to decay to sustain, and from release to idle, so the
    // stages at its start tell. A stage no lane is in leaves every lane as
    // it is, and is not stepped; nor is sustain for a lane that reaches it
    // within the piece, which arrives exactly at the sustain level, where a
    // sustain step adds 0.
    bool attacks = false, decays = false, sustains = false, releases = false;

    // A lane without a voice stays idle at 0. W: the width of the render
    // copy it is compiled into (4 where the caller is not a copy).
    template <int W = 4>
    EnvelopeLanes(Voice* const* voices, Envelope Voice::*which, std::integral_constant<int, W> = {}) noexcept
    {
        // Each voice's envelope read as two rows of eight fields, from its
        // first field and from its fourth, turned into lanes by transposes.
        static_assert(sizeof(Envelope) == 11 * 4 && std::is_standard_layout_v<Envelope>, "eleven fields of 32 bits");
        static_assert(offsetof(Envelope, level) == 0 && offsetof(Envelope, stage) == 4 && offsetof(Envelope, sustainLevel) == 12
                      && offsetof(Envelope, attackCoef) == 28 && offsetof(Envelope, attackStep) == 32
                      && offsetof(Envelope, decayCoef) == 36 && offsetof(Envelope, releaseCoef) == 40, "the rows' fields");
        static constexpr std::uint32_t kZeros[11] = {};
        F8 first[kNumVoices], fourth[kNumVoices];
        for (int v = 0; v < kNumVoices; ++v)
        {
            const void* e = voices[v] != nullptr ? static_cast<const void*>(&(voices[v]->*which)) : kZeros;
            first[v] = loadV<F8>(static_cast<const float*>(e));
            fourth[v] = loadV<F8>(static_cast<const float*>(e) + 3);
        }
        transpose8(first);
        transpose8(fourth);
        level = first[0];
        stage = reinterpret_cast<I8>(first[1]);
        sustainLevel = first[3];
        attackCoef = first[7];
        attackStep = fourth[5];
        decayCoef = fourth[6];
        releaseCoef = fourth[7];
        // Envelope::step's terms, lane by lane (a lane without a voice never runs).
        decayTerm = (1.0f - decayCoef) * (sustainLevel - Envelope::kOvershoot);
        releaseTerm = (1.0f - releaseCoef) * Envelope::kOvershoot;
        const I8 inAttack = equalIn<W>(stage, I8 {} + int(Envelope::attack));
        const I8 inDecay = equalIn<W>(stage, I8 {} + int(Envelope::decay));
        attacks = anyIn<W>(inAttack);
        decays = anyIn<W>(inAttack | inDecay);
        sustains = anyIn<W>(equalIn<W>(stage, I8 {} + int(Envelope::sustain)));
        releases = anyIn<W>(equalIn<W>(stage, I8 {} + int(Envelope::release)));
    }

    void store(Voice* const* voices, Envelope Voice::*which) const noexcept
    {
        for (int v = 0; v < kNumVoices; ++v)
            if (voices[v] != nullptr)
            {
                (voices[v]->*which).level = level[v];
                (voices[v]->*which).stage = stage[v];
            }
    }

    // Envelope::step on the lanes in running, stage by stage with the same
    // arithmetic, in the render copy of width W; returns the lanes that are
    // idle afterwards.
    template <int W>
    I8 step(I8 running) noexcept
    {
        F8 next = level;
        I8 nextStage = stage, releaseEnds = {};
        if (attacks)
        {
            const F8 attackNext = level * attackCoef + attackStep;
            const I8 inAttack = equalIn<W>(stage, I8 {} + int(Envelope::attack));
            const I8 attackEnds = inAttack & lessEqualIn<W>(splat<F8>(1.0f), attackNext);
            next = selectIn<W>(inAttack, selectIn<W>(attackEnds, splat<F8>(1.0f), attackNext), next);
            nextStage = selectIn<W>(attackEnds, I8 {} + int(Envelope::decay), nextStage);
        }
        if (decays)
        {
            const F8 decayNext = decayCoef * level + decayTerm;
            const I8 inDecay = equalIn<W>(stage, I8 {} + int(Envelope::decay));
            const I8 decayEnds = inDecay & (lessEqualIn<W>(decayNext, sustainLevel) | equalIn<W>(decayNext, level));
            next = selectIn<W>(inDecay, selectIn<W>(decayEnds, sustainLevel, decayNext), next);
            nextStage = selectIn<W>(decayEnds, I8 {} + int(Envelope::sustain), nextStage);
        }
        if (sustains)
        {
            const F8 sustainNext = level + (sustainLevel - level) * Envelope::kSustainGlide;
            next = selectIn<W>(equalIn<W>(stage, I8 {} + int(Envelope::sustain)), sustainNext, next);
        }
        if (releases)
        {
            const F8 releaseNext = releaseCoef * level - releaseTerm;
            const I8 inRelease = equalIn<W>(stage, I8 {} + int(Envelope::release));
            releaseEnds = inRelease & lessEqualIn<W>(releaseNext, splat<F8>(0.0f));
            next = selectIn<W>(inRelease, selectIn<W>(releaseEnds, splat<F8>(0.0f), releaseNext), next);
            nextStage = selectIn<W>(releaseEnds, I8 {} + int(Envelope::idle), nextStage);
        }
        level = selectIn<W>(running, next, level);
        stage = selectIn<W>(running, nextStage, stage);
        return releaseEnds | equalIn<W>(stage, I8 {} + int(Envelope::idle));
    }
};

// Where a voice holds still (a sustained note), each step would leave it as it is.
inline bool holdsStill(const Voice& voice) noexcept
{
    return voice.pitch == voice.targetPitch && voice.env2.settled() && voice.amp.settled();
}

// The voice that renders alone (mono, legato, a lone note), or -1.
inline int loneVoice(Voice* const* voices) noexcept
{
    int lone = -1, rendering = 0;
    for (int v = 0; v < kNumVoices; ++v)
        if (voices[v] != nullptr)
        {
            lone = v;
            ++rendering;
        }
    return rendering == 1 ? lone : -1;
}

// stepVoices for a voice that renders alone: its own envelopes step, one
// stage at a time, with the lanes' arithmetic, and the other lanes stay at
// 0. Seven idle lanes would cost the lanes' every stage on eight.
inline void stepLoneVoice(Voice& voice, int vi, const BlockConstants& b, int count, Steps& steps, bool& finished) noexcept
{
    for (int k = 0; k < count; ++k)
        for (float* row : { steps.pitch[k], steps.e2[k], steps.amp[k] })
            std::fill(row, row + kNumVoices, 0.0f);
    // The amplitude envelope says how many samples the voice renders; the
    // filter envelope and the glide step as many.
    float amp[kPiece], e2[kPiece];
    const int rendered = voice.amp.run(amp, count, finished);
    bool idle;
    // An idle envelope's steps leave its level where it is.
    for (int j = voice.env2.run(e2, rendered, idle); j < rendered; ++j)
        e2[j] = voice.env2.level;
    float pitch = voice.pitch;
    const float target = voice.targetPitch;
    for (int j = 0; j < rendered; ++j)
    {
        pitch = target + (pitch - target) * b.glideCoef;
        steps.pitch[j][vi] = pitch;
        steps.e2[j][vi] = e2[j];
        steps.amp[j][vi] = amp[j];
    }
    // A voice that has ended keeps its last values, as an ended lane does.
    for (int k = rendered; k < count; ++k)
    {
        steps.pitch[k][vi] = pitch;
        steps.e2[k][vi] = voice.env2.level;
        steps.amp[k][vi] = voice.amp.level;
    }
    steps.count[vi] = rendered;
    voice.pitch = pitch;
}

// Glide and envelopes of every rendering voice, sample by sample, all voices
// as the lanes of one vector. A voice that ends stops at its last sample.
template <int W>
inline void stepVoiceLanes(Voice* const* voices, const BlockConstants& b, int count, Steps& steps, bool (&finished)[kNumVoices]) noexcept
{
    using F8 = Vectors<kNumVoices>::F;
    using I8 = Vectors<kNumVoices>::I;
    bool still = true;
    for (int v = 0; v < kNumVoices; ++v)
        if (voices[v] != nullptr)
            still = still && holdsStill(*voices[v]);
    F8 pitch = {}, target = {};
    I8 running = {};
    for (int v = 0; v < kNumVoices; ++v)
    {
        pitch[v] = voices[v] != nullptr ? voices[v]->pitch : 0.0f;
        target[v] = voices[v] != nullptr ? voices[v]->targetPitch : 0.0f;
        running[v] = voices[v] != nullptr ? -1 : 0;
    }
    if (still)
    {
        F8 e2 = {}, amp = {};
        for (int v = 0; v < kNumVoices; ++v)
            if (voices[v] != nullptr)
            {
                e2[v] = voices[v]->env2.level;
                amp[v] = voices[v]->amp.level;
            }
        for (int j = 0; j < count; ++j)
        {
            storeV(steps.pitch[j], pitch);
            storeV(steps.e2[j], e2);
            storeV(steps.amp[j], amp);
        }
        for (int v = 0; v < kNumVoices; ++v)
            steps.count[v] = voices[v] != nullptr ? count : 0;
        return;
    }
    EnvelopeLanes env2(voices, &Voice::env2, std::integral_constant<int, W> {}), amp(voices, &Voice::amp, std::integral_constant<int, W> {});
    I8 rendered = {}, ended = {};
    for (int j = 0; j < count; ++j)   // lanes that have ended keep their last values
    {
        pitch = selectIn<W>(running, target + (pitch - target) * b.glideCoef, pitch);
        env2.step<W>(running);
        const I8 ends = amp.step<W>(running) & running;
        storeV(steps.pitch[j], pitch);
        storeV(steps.e2[j], env2.level);
        storeV(steps.amp[j], amp.level);
        rendered = rendered - running;   // a true lane is -1
        ended = ended | ends;
        running = running & ~ends;
    }
    storeV(steps.count, rendered);
    env2.store(voices, &Voice::env2);
    amp.store(voices, &Voice::amp);
    for (int v = 0; v < kNumVoices; ++v)
        if (voices[v] != nullptr)
        {
            voices[v]->pitch = pitch[v];
            finished[v] = ended[v] != 0;
        }
}

// Glide and envelopes of the rendering voices over the piece: a voice alone
// on its own, several as lanes. Both give the same steps.
template <int W>
inline void stepVoices(Voice* const* voices, const BlockConstants& b, int count, Steps& steps, bool (&finished)[kNumVoices]) noexcept
{
    if (const int lone = loneVoice(voices); lone >= 0 && !holdsStill(*voices[lone]))
        stepLoneVoice(*voices[lone], lone, b, count, steps, finished[lone]);
    else
        stepVoiceLanes<W>(voices, b, count, steps, finished);
}

// Per-note expression over the piece ([sample][voice]): each voice's bend,
// pressure and slide glide toward its channel's, and become what they move.
struct Expressed
{
    float bend[kPiece][kNumVoices], cutoff[kPiece][kNumVoices], position[kPiece][kNumVoices];
    float warp[kPiece][kNumVoices], gain[kPiece][kNumVoices];
};

inline void expressVoices(Voice* const* voices, const Expression& ex, float smoothCoef, int count, Expressed& out) noexcept
{
    using F8 = Vectors<kNumVoices>::F;
    F8 bend = {}, pressure = {}, slide = {}, bendTo = {}, pressureTo = {}, slideTo = {};
    for (int v = 0; v < kNumVoices; ++v)
        if (voices[v] != nullptr)
        {
            const Voice& voice = *voices[v];
            const Expression::Channel& c = ex.channels[voice.channel];
            bend[v] = voice.bend;
            pressure[v] = voice.pressure;
            slide[v] = voice.slide;
            bendTo[v] = c.bend;
            pressureTo[v] = c.pressure;
            slideTo[v] = c.slide;
        }
    const auto amount = [](ExpressionTarget target, ExpressionTarget to, F8 x) {
        return target == to ? x : splat<F8>(0.0f);
    };
    for (int j = 0; j < count; ++j)
    {
        bend += (bendTo - bend) * smoothCoef;
        pressure += (pressureTo - pressure) * smoothCoef;
        slide += (slideTo - slide) * smoothCoef;
        const auto both = [&](ExpressionTarget to) {
            return amount(ex.pressureTo, to, pressure) + amount(ex.slideTo, to, slide);
        };
        storeV(out.bend[j], bend);
        storeV(out.cutoff[j], kExpressionOctaves * both(ExpressionTarget::cutoff));
        storeV(out.position[j], 0.5f * both(ExpressionTarget::position));
        storeV(out.warp[j], both(ExpressionTarget::warp));
        storeV(out.gain[j], 1.0f + both(ExpressionTarget::volume));
    }
    // A one-pole in floats stops short of its target by a few ulps for
    // good; it arrives in one step once closer than anyone hears.
    const auto arrive = [](F8 x, F8 to) { return select((x - to < kExpressionArrived) & (to - x < kExpressionArrived), to, x); };
    bend = arrive(bend, bendTo);
    pressure = arrive(pressure, pressureTo);
    slide = arrive(slide, slideTo);
    for (int v = 0; v < kNumVoices; ++v)
        if (voices[v] != nullptr)
        {
            voices[v]->bend = bend[v];
            voices[v]->pressure = pressure[v];
            voices[v]->slide = slide[v];
        }
}

// Every voice's modulation over the piece, all voices as the lanes of one
// vector, with the formulas of one voice. Samples past a voice's end are
// computed too but not read, and its gain there is 0. Without per-note
// expression (expressed null) not one operation is added.
template <int W, bool PerNote>
inline void modulateVoices(Voice* const* voices, const BlockConstants& b, const SharedModulation& shared, const Steps& steps,
                           const Expressed* expressed, int count, Piece& piece) noexcept
{
    using F8 = Vectors<kNumVoices>::F;
    using I8 = Vectors<kNumVoices>::I;
    const auto clamp = [](F8 x, float lo, float hi)
    {
        return selectIn<W>(lessIn<W>(x, splat<F8>(lo)), splat<F8>(lo), selectIn<W>(lessIn<W>(splat<F8>(hi), x), splat<F8>(hi), x));
    };
    F8 vel = {};
    for (int v = 0; v < kNumVoices; ++v)
        vel[v] = voices[v] != nullptr ? voices[v]->velocity : 0.0f;
    const F8 velGain = 0.6f + 0.4f * vel;
    const F8 velA = b.posVelA * vel, velB = b.posVelB * vel;
    const I8 counts = loadV<I8>(steps.count);
    VoicePiece& in = piece.in;
    for (int j = 0; j < count; ++j)
    {
        const float lfo = shared.lfo[j], lfo2 = shared.lfo2[j];
        const F8 pitch = loadV<F8>(steps.pitch[j]), e2 = loadV<F8>(steps.e2[j]), amp = loadV<F8>(steps.amp[j]);
        F8 bent = pitch + shared.bend[j], posA = shared.posA[j] + b.posLfoA * lfo + b.posEnv * e2 + b.posLfo2A * lfo2 + velA,
           posB = shared.posB[j] + b.posLfoB * lfo + b.posEnv * e2 + b.posLfo2B * lfo2 + velB,
           warpA = b.warpBaseA + b.warpEnvA * e2 + b.warpLfo2A * lfo2, warpB = b.warpBaseB + b.warpEnvB * e2 + b.warpLfo2B * lfo2,
           cutoff = shared.cutoff[j] + b.envToCutoff * e2 + (pitch - 60.0f) * b.keyToCutoff + b.lfoToCutoff * lfo,
           gain = amp * velGain * b.modeGain;
        if constexpr (PerNote)
        {
            const F8 position = loadV<F8>(expressed->position[j]), warp = loadV<F8>(expressed->warp[j]);
            bent = bent + loadV<F8>(expressed->bend[j]);
            posA = posA + position;
            posB = posB + position;
            warpA = warpA + warp;
            warpB = warpB + warp;
            cutoff = cutoff + loadV<F8>(expressed->cutoff[j]);
            gain = gain * loadV<F8>(expressed->gain[j]);
        }
        storeV(in.pitch[j], bent + lfo * b.vibratoDepth);
        storeV(in.posA[j], clamp(posA, 0.0f, 1.0f));
        storeV(in.posB[j], clamp(posB, 0.0f, 1.0f));
        storeV(in.warpA[j], clamp(warpA, -1.0f, 1.0f));
        storeV(in.warpB[j], clamp(warpB, -1.0f, 1.0f));
        storeV(piece.cutoff[j], cutoff);
        storeV(piece.gains[j], selectIn<W>(lessIn<W>(I8 {} + j, counts), gain, splat<F8>(0.0f)));
    }
    std::copy(steps.count, steps.count + kNumVoices, in.count);
}

// Filter coefficients follow each voice's cutoff and the resonance. Where
// none of them moves in the piece, every sample uses the ones already set
// (returns false); otherwise each sample gets its own set in coefficients.
template <int W>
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
        moved = moved | (lessIn<W>(I8 {} + j, renders) & (notEqualIn<W>(loadV<F8>(piece.cutoff[j]), setCutoff)
                                                         | notEqualIn<W>(splat<F8>(shared.k1[j]), setK1)));
    if (!anyIn<W>(moved))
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
        const I8 live = lessIn<W>(I8 {} + j, renders);
        const F8 g = filterGains<W>(loadV<F8>(piece.cutoff[j]), e.sampleRate);
        for (int stage = 0; stage < 2; ++stage)
        {
            F8 a1, a2, a3;
            svfCoefficients(g, stage == 0 ? shared.filter[j].k1 : shared.filter[j].k2, a1, a2, a3);
            now[stage][0] = selectIn<W>(live, a1, now[stage][0]);
            now[stage][1] = selectIn<W>(live, a2, now[stage][1]);
            now[stage][2] = selectIn<W>(live, a3, now[stage][2]);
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

// followCutoffs for a voice that renders alone (lone): its samples side by
// side, eight to a vector, rather than seven idle voices beside it. Returns
// false where its coefficients stay; otherwise coefficients[stage][c][j]
// holds what its lane of the filters' coefficients takes at sample j.
template <int W>
inline bool followLoneCutoff(Engine& e, const SharedModulation& shared, const Piece& piece, int lone,
                             float (&coefficients)[2][3][kPiece]) noexcept
{
    using F8 = Vectors<8>::F;
    static_assert(kPiece % 8 == 0, "whole vectors of samples");
    const int n = piece.in.count[lone];
    Voice::Derived& d = e.voices[lone].derived;
    bool moved = false;
    for (int j = 0; j < n; ++j)
        moved = moved | (piece.cutoff[j][lone] != d.cutoff) | (shared.k1[j] != d.k1);
    if (!moved)
        return false;
    for (int first = 0; first < n; first += 8)
    {
        F8 cutoff = {}, k1 = {}, k2 = {};
        for (int q = 0; q < 8; ++q)
        {
            const int j = std::min(first + q, n - 1);   // past the voice's end, its last sample again
            cutoff[q] = piece.cutoff[j][lone];
            k1[q] = shared.filter[j].k1;
            k2[q] = shared.filter[j].k2;
        }
        const F8 g = filterGains<W>(cutoff, e.sampleRate);
        for (int stage = 0; stage < 2; ++stage)
        {
            F8 a1, a2, a3;
            svfCoefficients(g, stage == 0 ? k1 : k2, a1, a2, a3);
            storeV(coefficients[stage][0] + first, a1);
            storeV(coefficients[stage][1] + first, a2);
            storeV(coefficients[stage][2] + first, a3);
        }
    }
    d.cutoff = piece.cutoff[n - 1][lone];
    d.k1 = shared.k1[n - 1];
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
    // Its positions and warps at its last sample.
    if (const int v = e.displayVoice, n = rendered[v]; n > 0)
    {
        e.displayPos[0] = piece.in.posA[n - 1][v];
        e.displayPos[1] = piece.in.posB[n - 1][v];
        e.displayWarp[0] = piece.in.warpA[n - 1][v];
        e.displayWarp[1] = piece.in.warpB[n - 1][v];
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
            piece.rendering[vi] = &voices[vi];
    Steps steps;
    stepVoices<Width>(piece.rendering, b, count, steps, piece.finished);
    if (expression.perNote)
    {
        Expressed expressed;
        expressVoices(piece.rendering, expression, smoothCoef, count, expressed);
        modulateVoices<Width, true>(piece.rendering, b, shared, steps, &expressed, count, piece);
    }
    else
        modulateVoices<Width, false>(piece.rendering, b, shared, steps, nullptr, count, piece);

    float oscL[kPiece][kNumVoices], oscR[kPiece][kNumVoices];
    renderAnyVoices<Width>(piece.rendering, b.osc, piece.in, sampleRate, oscL, oscR);

    // A voice rendering alone follows its cutoff in its own lane; several
    // follow theirs side by side.
    const int lone = loneVoice(piece.rendering);
    VoiceFilters::Coefficients coefficients[kPiece];
    float loneCoefficients[2][3][kPiece];
    const bool loneMoves = lone >= 0 && followLoneCutoff<Width>(*this, shared, piece, lone, loneCoefficients);
    const bool coefficientsMove = lone < 0 && followCutoffs<Width>(*this, shared, count, piece, coefficients);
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
    const int loneCount = lone >= 0 ? rendered[lone] : 0;
    int renderedMost = 0;
    bool anyFinishes = false;
    for (int vi = 0; vi < kNumVoices; ++vi)
    {
        renderedMost = std::max(renderedMost, rendered[vi]);
        anyFinishes = anyFinishes || piece.finished[vi];
    }
    // The filters' outputs replace their inputs.
    for (int j = 0; j < renderedMost; ++j)
    {
        if (loneMoves)
            filters.takeSample(lone, loneCoefficients, j);
        const VoiceFilters::Coefficients& at = coefficientsMove ? coefficients[j] : filters.a;
        filters.process<Width>(0, oscL[j], oscL[j], b.filterType, shared.filter[j], at);
        filters.process<Width>(1, oscR[j], oscR[j], b.filterType, shared.filter[j], at);
        if (anyFinishes)
            for (int vi = 0; vi < kNumVoices; ++vi)
                if (piece.finished[vi] && j == rendered[vi] - 1)
                    filters.clear(vi);
    }
    // Each sample's sum over the voices in voice order, eight samples at a
    // time: their products with the gains turned so that each voice's are a
    // vector, then added one voice after another.
    using F8 = Vectors<kNumVoices>::F;
    float sums[2][kPiece];
    static_assert(kPiece % 8 == 0 && kNumVoices == 8, "whole eights of samples, eight voices");
    for (int side = 0; side < 2; ++side)
    {
        const float (&filtered)[kPiece][kNumVoices] = side == 0 ? oscL : oscR;
        if (lone >= 0)   // what the sum comes to when every other voice adds an exact 0
            for (int j = 0; j < renderedMost; ++j)
                sums[side][j] = 0.0f + filtered[j][lone] * piece.gains[j][lone];
        else
            for (int first = 0; first < renderedMost; first += 8)
            {
                F8 rows[8];
                for (int r = 0; r < 8; ++r)
                    rows[r] = first + r < renderedMost ? loadV<F8>(filtered[first + r]) * loadV<F8>(piece.gains[first + r])
                                                       : splat<F8>(0.0f);
                transpose8(rows);
                F8 sum = splat<F8>(0.0f);
                for (const F8& voice : rows)
                    sum = sum + voice;
                storeV(sums[side] + first, sum);
            }
    }
    for (int j = 0; j < count; ++j)
    {
        float sumL = j < renderedMost ? sums[0][j] : 0.0f, sumR = j < renderedMost ? sums[1][j] : 0.0f;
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
    if (loneMoves)   // the lane ends the piece on its last sample's, as when several voices follow theirs
        filters.takeSample(lone, loneCoefficients, loneCount - 1);
}
} // namespace zarvo
