#pragma once

// The reverb's per-sample code: hot, inlined into the render copies
// (engine/Copies.cpp); the tests and Reverb.cpp include it too.

#include "Reverb.h"
#include "dsp/CubicSpan.h"
#include "dsp/DspMath.h"
#include "dsp/Vectors.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <type_traits>

namespace ferrowind::reverb
{
constexpr float kLineSeconds[kLines] = { 0.0293f, 0.0371f, 0.0419f, 0.0533f, 0.0617f, 0.0719f, 0.0831f, 0.0973f };
constexpr float kStartPhase[kLines] = { 0.0f, 0.13f, 0.27f, 0.41f, 0.55f, 0.66f, 0.79f, 0.91f };
// Which diffused channel feeds each line, and with which sign.
constexpr int kInputSide[kLines] = { 0, 1, 0, 1, 0, 1, 0, 1 };
static_assert([] {
    for (int k = 0; k < kLines; ++k)
        if (kInputSide[k] != k % 2) return false;
    return true;
}(), "the network's input vector is made as the sides in turn");
constexpr float kInputSign[kLines] = { 0.5f, 0.5f, -0.5f, -0.5f, 0.5f, 0.5f, -0.5f, -0.5f };
constexpr float kDiffuserMs[4] = { 3.1f, 4.7f, 7.9f, 11.3f };
constexpr float kRightDiffuserScale = 1.07f;
constexpr float kAllPassCoef = 0.55f;
constexpr float kPreDelayLineSeconds = 0.27f;   // 250 ms plus margin
constexpr float kNetworkLineSeconds = 0.13f;    // longest line plus modulation
constexpr float kMaxModSeconds = 0.0009f;
constexpr float kTapGain = 0.42f;
constexpr float kHadamardScale = 0.35355338f;   // 1 / sqrt(8): keeps the mix orthonormal
constexpr float kLimitKnee = 1.5f;
constexpr float kMinGain = 0.015848933f;        // -36 dB

// Unchanged below 1.5, then bends smoothly toward 2 so a loud loop cannot run away.
inline float softLimit(float u) noexcept
{
    const float a = std::fabs(u);
    if (a < kLimitKnee) return u;
    const float limited = kLimitKnee + 0.5f * std::tanh(2.0f * (a - kLimitKnee));
    return u < 0.0f ? -limited : limited;
}

using F8 = zarvo::Vectors<kLines>::F;
using I8 = zarvo::Vectors<kLines>::I;

// softLimit on every lane, in the render copy of width W.
template <int W>
inline F8 softLimit(F8 u) noexcept
{
    if (!zarvo::anyIn<W>(~zarvo::lessIn<W>(zarvo::absolute(u), zarvo::splat<F8>(kLimitKnee))))
        return u;
    for (int k = 0; k < kLines; ++k)
        u[k] = softLimit(u[k]);
    return u;
}

// In-place Sylvester-ordered Hadamard transform of eight values, one per
// lane: at each stage lane i without bit h and lane i + h become a + b and
// a - b of their old values a and b. In the copy of width 4 the lanes are
// two halves, as its registers hold them: the first two stages within each
// half, the last between them.
template <int W>
inline void hadamard(F8& x) noexcept
{
    if constexpr (W == 4)
    {
        using F4 = zarvo::Vectors<4>::F;
        using I4 = zarvo::Vectors<4>::I;
        const I4 lane { 0, 1, 2, 3 };
        F4 h[2];
        std::memcpy(h, &x, sizeof h);
        for (F4& v : h)
        {
            F4 partner = __builtin_shufflevector(v, v, 1, 0, 3, 2);
            v = zarvo::select((lane & 1) != 0, partner - v, v + partner);
            partner = __builtin_shufflevector(v, v, 2, 3, 0, 1);
            v = zarvo::select((lane & 2) != 0, partner - v, v + partner);
        }
        const F4 low = h[0] + h[1], high = h[0] - h[1];
        h[0] = low;
        h[1] = high;
        std::memcpy(&x, h, sizeof h);
        return;
    }
    const I8 lane { 0, 1, 2, 3, 4, 5, 6, 7 };
    F8 partner = __builtin_shufflevector(x, x, 1, 0, 3, 2, 5, 4, 7, 6);
    x = zarvo::select((lane & 1) != 0, partner - x, x + partner);
    partner = __builtin_shufflevector(x, x, 2, 3, 0, 1, 6, 7, 4, 5);
    x = zarvo::select((lane & 2) != 0, partner - x, x + partner);
    partner = __builtin_shufflevector(x, x, 4, 5, 6, 7, 0, 1, 2, 3);
    x = zarvo::select((lane & 4) != 0, partner - x, x + partner);
}
// The modulated distances of the eight lines over count samples, sample by
// sample with the lines as lanes (eight chains of phase steps side by side),
// then turned line by line for the reads. W: the render copy's width.
template <int W>
inline void modulatedDistances(F8& phases, const F8& modIncs, float modSamples, const F8& lengths, const F8& farthest, int count,
                        float (&distance)[kLines][Engine::kReadRun]) noexcept
{
    for (int first = 0; first < count; first += 8)
    {
        F8 rows[8];
        const int last = std::min(first + 8, count);
        for (int j = last; j < first + 8; ++j)   // a piece's last eight may be short
            rows[j - first] = zarvo::splat<F8>(0.0f);
        for (int j = first; j < last; ++j)
        {
            phases = phases + modIncs;
            phases = zarvo::selectIn<W>(zarvo::lessEqualIn<W>(zarvo::splat<F8>(1.0f), phases), phases - 1.0f, phases);
            const F8 sine = zarvo::byHalvesIn<W>(phases, [](auto x) { return zarvo::sinCycle(x); });
            const F8 m = sine * modSamples + lengths + 2.0f;
            rows[j - first] = zarvo::selectIn<W>(zarvo::lessIn<W>(m, zarvo::splat<F8>(1.0f)), zarvo::splat<F8>(1.0f),
                                                 zarvo::selectIn<W>(zarvo::lessIn<W>(farthest, m), farthest, m));
        }
        zarvo::transpose8(rows);
        for (int k = 0; k < kLines; ++k)
            zarvo::storeV(distance[k] + first, rows[k]);
    }
}

inline void Engine::AllPass::process(float* x, int n) noexcept
{
    float* const d = line.data.data();
    const int size = line.size();
    int w = line.write;
    // Run by run up to the line's end: within a run every slot is read and
    // then written once, so its samples do not wait on each other.
    for (int done = 0; done < n;)
    {
        const int run = std::min(n - done, size - w);
        float* __restrict const slots = d + w;
        float* __restrict const io = x + done;
        // Eight at a time by hand: a compiler's own vector loop sets itself
        // up at a cost that a call of 16 samples feels.
        int j = 0;
        for (; j + 8 <= run; j += 8)
        {
            const F8 in = zarvo::loadV<F8>(io + j);
            const F8 v = zarvo::loadV<F8>(slots + j) - kAllPassCoef * in;
            zarvo::storeV(slots + j, in + kAllPassCoef * v);
            zarvo::storeV(io + j, v);
        }
        for (; j < run; ++j)
        {
            const float v = slots[j] - kAllPassCoef * io[j];
            slots[j] = io[j] + kAllPassCoef * v;
            io[j] = v;
        }
        done += run;
        w += run;
        if (w == size) w = 0;
    }
    line.write = w;
}

template <int W>
inline void Engine::runInputChain(const float* left, const float* right, int count, const InputTargets& t, float (&x)[2][kReadRun]) noexcept
{
    // Gate, pre-delay, low cut and diffusers, stage by stage.
    float preAt[kReadRun];
    if (zarvo::settledAt(gate, t.gate, t.a20) && zarvo::settledAt(preDelaySamples, t.preDelay, t.a100))
    {
        // A step would leave both where they are: the loops are vector code.
        const float g = gate, p = preDelaySamples;
        for (int j = 0; j < count; ++j)
        {
            x[0][j] = left[j] * g;
            x[1][j] = right[j] * g;
            preAt[j] = p;
        }
    }
    else
        for (int j = 0; j < count; ++j)
        {
            gate += (t.gate - gate) * t.a20;
            preDelaySamples += (t.preDelay - preDelaySamples) * t.a100;
            x[0][j] = left[j] * gate;
            x[1][j] = right[j] * gate;
            preAt[j] = preDelaySamples;
        }
    const float preFarthest = static_cast<float>(preDelay[0].size() - 4);
    float delay[kReadRun];
    // Apart, so that each loop is vector code.
    for (int j = 0; j < count; ++j)
        delay[j] = preAt[j] < 1.0f ? 1.0f : std::min(preAt[j], preFarthest);
    int farEnough = 1;
    for (int j = 0; j < count; ++j)
        farEnough &= delay[j] >= static_cast<float>(count + 3);
    float reads[2][kReadRun];   // the pre-delay's output
    if (farEnough)
    {
        // Every read lies behind the samples this piece pushes (sample j's
        // latest point is delay - j - 3 samples before the piece's first
        // push, at least one), so all of them can be taken first, as vector
        // code, at the positions a push then a read would take.
        const int n = preDelay[0].size(), w = preDelay[0].write;   // both sides' lines move together
        float positions[kReadRun];
        for (int j = 0; j < count; ++j)
        {
            const int pushed = w + j + 1 < n ? w + j + 1 : w + j + 1 - n;
            positions[j] = static_cast<float>(pushed) - delay[j];
        }
        for (int side = 0; side < 2; ++side)
        {
            readCubicPositions<W>(preDelay[side], positions, count, reads[side]);
            preDelay[side].pushSpan(x[side], count);
        }
    }
    else
        for (int j = 0; j < count; ++j)
            for (int side = 0; side < 2; ++side)
            {
                DelayLine& pre = preDelay[side];
                pre.push(x[side][j]);
                reads[side][j] = pre.readCubic(static_cast<float>(pre.write) - delay[j]);
            }
    // The low cut, both sides as two lanes of one vector, stage after stage.
    static_assert(std::extent_v<decltype(lowCut), 0> == 2 && std::extent_v<decltype(lowCut), 1> == 2, "two sides, two stages");
    using F4 = zarvo::Vectors<4>::F;
    F4 first { lowCut[0][0], lowCut[1][0], 0.0f, 0.0f }, second { lowCut[0][1], lowCut[1][1], 0.0f, 0.0f };
    for (int j = 0; j < count; ++j)
    {
        F4 v { reads[0][j], reads[1][j], 0.0f, 0.0f };
        first += (v - first) * t.aLow;
        v -= first;
        second += (v - second) * t.aLow;
        v -= second;
        x[0][j] = v[0];
        x[1][j] = v[1];
    }
    lowCut[0][0] = first[0];
    lowCut[1][0] = first[1];
    lowCut[0][1] = second[0];
    lowCut[1][1] = second[1];
    for (int side = 0; side < 2; ++side)
        for (AllPass& ap : diffusers[side])
            ap.process(x[side], count);
}

inline Engine::Targets Engine::targets(const Params& params) const noexcept
{
    Targets t;
    t.gate = params.enabled && !params.freeze ? 1.0f : 0.0f;
    t.on = params.enabled ? 1.0f : 0.0f;
    t.preDelay = std::clamp(params.preDelayMs, 0.0f, 250.0f) * 0.001f * sampleRate + 1.0f;
    if (!(params.gainDb == cache.gainDb))
    {
        cache.gainDb = params.gainDb;
        cache.gain = params.gainDb < -36.0f ? kMinGain : std::pow(10.0f, std::min(params.gainDb, 12.0f) / 20.0f);
    }
    t.gain = cache.gain;
    t.mix = std::clamp(params.mix, 0.0f, 1.0f);
    t.width = std::clamp(params.width, 0.0f, 1.5f);
    t.freeze = params.freeze ? 1.0f : 0.0f;
    return t;
}

inline void Engine::sweep(int n) noexcept
{
    F8 phases = zarvo::loadV<F8>(modPhase);
    const F8 modIncs = zarvo::loadV<F8>(cache.modIncs);
#pragma GCC unroll 4
    for (int j = 0; j < n; ++j)
    {
        phases = phases + modIncs;
        phases = zarvo::select(phases >= 1.0f, phases - 1.0f, phases);
    }
    zarvo::storeV(modPhase, phases);
    for (DelayLine& line : lines) line.skip(n);
    for (DelayLine& line : preDelay) line.skip(n);
    for (auto& side : diffusers)
        for (AllPass& ap : side) ap.line.skip(n);
}

inline bool Engine::mayRest(const Targets& t) noexcept
{
    // Switched off at mix 0: those targets reached, or as near as the
    // smoothers ever come (a one-pole glide may stop a hair above its
    // target, where a step no longer moves it).
    const float a20 = cache.a20;
    if (!(rests && t.on == 0.0f && t.mix == 0.0f && t.gate == 0.0f && zarvo::settledAt(on, 0.0f, a20)
          && zarvo::settledAt(mix, 0.0f, a20) && zarvo::settledAt(gate, 0.0f, a20)))
    {
        resting = false;
        return false;
    }
    if (!resting && quiet >= preDelay[0].size())
    {
        // Shut for as long as its longest line holds: what is left is the
        // tail, and once all of it lies below the faint level (far under
        // hearing, and heard only if the reverb is switched on again), it
        // is cleared and the reverb rests. A tail still ringing is looked
        // at again a line's length later.
        resting = zeros || faint(zarvo::kFaint);
        if (resting)
        {
            if (!zeros)
                clear();
            on = mix = gate = 0.0f;
        }
        quiet = 0;
    }
    return resting;
}

inline void Engine::rest(float* left, float* right, int n, const Targets& t) noexcept
{
    // Switched off at mix 0, the full loop's dry gain is exactly 1 and its
    // wet term, made of zeros, an exact +0; the gate, mix and on smoothers
    // stay at their targets of 0. The others step as the loop steps them,
    // unless stepping would leave them where they are.
    const float a20 = cache.a20, a100 = cache.a100;
    const bool moving = !(zarvo::settledAt(preDelaySamples, t.preDelay, a100) && zarvo::settledAt(freeze, t.freeze, a20)
                          && zarvo::settledAt(gain, t.gain, a20) && zarvo::settledAt(width, t.width, a20));
    if (moving)
    {
        for (int i = 0; i < n; ++i)
        {
            preDelaySamples += (t.preDelay - preDelaySamples) * a100;
            freeze += (t.freeze - freeze) * a20;
            gain += (t.gain - gain) * a20;
            width += (t.width - width) * a20;
            left[i] = gain * (left[i] + 0.0f);
            right[i] = gain * (right[i] + 0.0f);
        }
    }
    else
    {
        const float g = gain;
        for (int i = 0; i < n; ++i)
        {
            left[i] = g * (left[i] + 0.0f);
            right[i] = g * (right[i] + 0.0f);
        }
    }
    sweep(n);
}

template <int W>
inline void Engine::run(float* left, float* right, int n, const Params& params) noexcept
{
    const float sr = sampleRate;
    const Targets t = targets(params);
    const float gateTarget = t.gate, onTarget = t.on, preDelayTarget = t.preDelay, gainTarget = t.gain;
    const float mixTarget = t.mix, widthTarget = t.width, freezeTarget = t.freeze;

    if (firstRun)
    {
        gate = gateTarget;
        preDelaySamples = preDelayTarget;
        freeze = freezeTarget;
        gain = gainTarget;
        mix = mixTarget;
        width = widthTarget;
        on = onTarget;
        firstRun = false;
    }
    if (mayRest(t))
    {
        rest(left, right, n, t);
        return;
    }
    zeros = false;

    const float decay = std::clamp(params.decaySeconds, 0.2f, 20.0f);
    if (!(decay == cache.decay))
    {
        cache.decay = decay;
        for (int k = 0; k < kLines; ++k)
            cache.loopGain[k] = std::pow(10.0f, -3.0f * kLineSeconds[k] / decay);
    }
    if (!(params.tone == cache.tone))
    {
        cache.tone = params.tone;
        cache.aDamp = lowPassCoef(std::min(0.45f * sr, 1500.0f * std::pow(10.0f, params.tone)), sr);
    }
    if (!(params.lowCutHz == cache.lowCutHz))
    {
        cache.lowCutHz = params.lowCutHz;
        cache.aLow = lowPassCoef(params.lowCutHz < 20.0f ? 20.0f : std::min(600.0f, params.lowCutHz), sr);
    }
    const float* loopGain = cache.loopGain;
    const float modSamples = sr * params.modDepth * kMaxModSeconds;
    const float a20 = cache.a20, a100 = cache.a100;
    const float aDamp = cache.aDamp, aLow = cache.aLow;

    F8 phases = zarvo::loadV<F8>(modPhase);
    const F8 modIncs = zarvo::loadV<F8>(cache.modIncs), lengths = zarvo::loadV<F8>(cache.lineSamples);
    const F8 farthest = zarvo::loadV<F8>(cache.longest);
    F8 damping = zarvo::loadV<F8>(damp);
    const F8 loopGains = zarvo::loadV<F8>(loopGain), inputSigns = zarvo::loadV<F8>(kInputSign);

    const InputTargets inputTargets { gateTarget, preDelayTarget, a20, a100, aLow };
    // A step would leave a settled freeze where it is: it is not stepped.
    const bool freezeMoves = !zarvo::settledAt(freeze, freezeTarget, a20);
    F8 feedGains = loopGains + freeze * (1.0f - loopGains);   // the loop's gains at the freeze of the moment

    // The shortest line is longer than a piece, so every read of a piece can
    // be taken before any of the piece's writes: the reads then run line by
    // line, apart from the feedback loop that waits on them.
    const float shortest = cache.lineSamples[0] + 2.0f - std::fabs(modSamples);
    const int piece = std::clamp(static_cast<int>(shortest) - 3, 1, kReadRun);

    for (int start = 0; start < n; start += piece)
    {
        const int count = std::min(piece, n - start);
        const bool shut = gateTarget == 0.0f && zarvo::settledAt(gate, 0.0f, a20);   // the gate lets (next to) nothing in
        float distance[kLines][kReadRun];
        modulatedDistances<W>(phases, modIncs, modSamples, lengths, farthest, count, distance);
        float lineReads[kLines][kReadRun];
        const int transposed = (count + 7) / 8 * 8;   // samples the transposes below read, eight at a time
        for (int k = 0; k < kLines; ++k)
        {
            readCubicSpan<W>(lines[k], distance[k], count, lineReads[k]);
            std::fill(lineReads[k] + count, lineReads[k] + transposed, 0.0f);
        }

        // The input chain does not depend on the network: it runs over the
        // piece first.
        float x[2][kReadRun];
        runInputChain<W>(left + start, right + start, count, inputTargets, x);

        // The network, its eight lines as the lanes of one vector. Its lines
        // are longer than a piece, so what the piece feeds them is written
        // after it, in one go per line. Reads and feeds go line by line and
        // are transposed eight samples at a time.
        float feed[kLines][kReadRun], wetL[kReadRun], wetR[kReadRun];
        for (int first = 0; first < count; first += 8)
        {
            F8 reads[8], feeds[8];
            for (int k = 0; k < kLines; ++k)
                reads[k] = zarvo::loadV<F8>(lineReads[k] + first);
            zarvo::transpose8(reads);   // reads[j]: every line's read of sample first + j

            const int last = std::min(first + 8, count);
            for (int j = last; j < first + 8; ++j)   // a piece's last eight may be short
                feeds[j - first] = zarvo::splat<F8>(0.0f);
            for (int j = first; j < last; ++j)
            {
                const F8 r = reads[j - first];
                damping = damping + (r - damping) * aDamp;
                F8 mixed = feedGains * (damping + freeze * (r - damping));
                hadamard<W>(mixed);
                const F8 input = __builtin_shufflevector(zarvo::splat<F8>(x[0][j]), zarvo::splat<F8>(x[1][j]), 0, 9, 2, 11, 4, 13, 6, 15);
                feeds[j - first] = softLimit<W>(kHadamardScale * mixed + inputSigns * input);
                if (freezeMoves)
                {
                    freeze += (freezeTarget - freeze) * a20;
                    feedGains = loopGains + freeze * (1.0f - loopGains);
                }
            }

            zarvo::transpose8(feeds);   // feeds[k]: line k's feed of samples first to first + 7
            for (int k = 0; k < kLines; ++k)
                zarvo::storeV(feed[k] + first, feeds[k]);
        }
        for (int k = 0; k < kLines; ++k)
            lines[k].pushSpan(feed[k], count);
        // The wet taps, from the reads as they lie, line by line: vector code.
        const float (&r)[kLines][kReadRun] = lineReads;
        for (int j = 0; j < count; ++j)
        {
            wetL[j] = kTapGain * (r[0][j] - r[2][j] + r[4][j] - r[6][j]);
            wetR[j] = kTapGain * (r[1][j] - r[3][j] + r[5][j] - r[7][j]);
        }
        quiet = shut ? std::min(quiet + count, preDelay[0].size()) : 0;

        // The wet taps into the output. Where the output's smoothers have
        // settled, a step would leave each where it is: the gains hold for
        // the piece and the loop runs as vector code.
        float* __restrict const outL = left + start;
        float* __restrict const outR = right + start;
        const auto output = [&](int j, float g, float m, float w, float o)
        {
            const float mid = 0.5f * (wetL[j] + wetR[j]);
            const float side = 0.5f * (wetL[j] - wetR[j]) * w;
            const float dryGain = 1.0f + o * (std::min(1.0f, 2.0f * (1.0f - m)) - 1.0f);
            const float wetGain = std::min(1.0f, 2.0f * m);
            outL[j] = g * (outL[j] * dryGain + (mid + side) * wetGain);
            outR[j] = g * (outR[j] * dryGain + (mid - side) * wetGain);
        };
        if (zarvo::settledAt(gain, gainTarget, a20) && zarvo::settledAt(mix, mixTarget, a20) && zarvo::settledAt(width, widthTarget, a20)
            && zarvo::settledAt(on, onTarget, a20))
        {
            const float g = gain, m = mix, w = width, o = on;
            for (int j = 0; j < count; ++j)
                output(j, g, m, w, o);
        }
        else
            for (int j = 0; j < count; ++j)
            {
                gain += (gainTarget - gain) * a20;
                mix += (mixTarget - mix) * a20;
                width += (widthTarget - width) * a20;
                on += (onTarget - on) * a20;
                output(j, gain, mix, width, on);
            }
    }
    zarvo::storeV(damp, damping);
    zarvo::storeV(modPhase, phases);
}
} // namespace ferrowind::reverb
