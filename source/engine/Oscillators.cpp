#include "Oscillators.h"

#include "../processor/ParamTable.h"
#include "Engine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace zarvo
{
namespace
{
constexpr float kMaxIncrement = 0.45f;     // phase step per sample: below half a cycle
constexpr float kMaxDetuneSemis = 0.5f;
constexpr float kSemitone = 0.083333336f;  // 1/12
constexpr float kPanGain = 0.7071f;        // equal split of a centred copy
constexpr float kRingGain = 1.4f;
constexpr float kFmScale = 0.6f;
constexpr float kNoiseGain = 0.6f;
constexpr float kTwoPow31 = 2147483648.0f;

struct FrameBlend
{
    int f0, f1;
    float frac;
};

FrameBlend framesAt(float position) noexcept
{
    const float fp = position * 15.0f;
    const int whole = static_cast<int>(fp);
    return { std::min(whole, 15), std::min(whole, 14) + 1, fp - static_cast<float>(std::min(whole, 15)) };
}

float frequency(float semitones) noexcept
{
    return 440.0f * std::exp2((semitones - 69.0f) * kSemitone);
}
} // namespace

void OscSetup::setup(const float* P) noexcept
{
    bank = &Bank::get();
    tableA = std::clamp(truncIndex(P[p::atable]), 0, Bank::kTables - 1);
    tableB = std::clamp(truncIndex(P[p::btable]), 0, Bank::kTables - 1);
    const int u = truncIndex(P[p::uni]);
    unison = u < 0 ? 1 : std::min(u, kMaxUnison - 1) + 1;

    for (int k = 0; k < unison; ++k)
    {
        const float x = unison == 1 ? 0.0f : 2.0f * static_cast<float>(k) / static_cast<float>(unison - 1) - 1.0f;
        ratio[k] = std::exp2(x * P[p::unidet] * kMaxDetuneSemis * kSemitone);
        pan[k] = x * P[p::uniwide];
        panLeft[k] = (1.0f - pan[k]) * kPanGain;
        panRight[k] = (1.0f + pan[k]) * kPanGain;
    }
    for (int k = unison; k < kLanes; ++k)
        ratio[k] = pan[k] = panLeft[k] = panRight[k] = 0.0f;

    transposeA = static_cast<float>((truncIndex(P[p::aoct]) - 2) * 12);
    transposeB = static_cast<float>((truncIndex(P[p::boct]) - 2) * 12) + std::round(P[p::bsemi]) + 0.01f * P[p::bfine];
    fmDepthA = kFmScale * P[p::afm] * P[p::afm];
    fmDepthB = kFmScale * P[p::bfm] * P[p::bfm];
    fmWidth = 3.0f * std::max(fmDepthA, fmDepthB) + 1.0f;
    ring = P[p::aring];
    ringDry = 1.0f - ring;
    sync = P[p::bsync] > 0.5f;
    unisonGain = 1.0f / std::sqrt(static_cast<float>(unison));
    sub = P[p::sub];
    noise = P[p::noise];
}

namespace
{
// Four copies at once. GCC and Clang turn these vector types into SSE on
// x86-64 and NEON on ARM; every operation is the IEEE one of the scalar
// formula, so the result does not depend on the vector width.
typedef float F4 __attribute__((vector_size(16)));
typedef std::int32_t I4 __attribute__((vector_size(16)));

inline F4 splat(float x) noexcept { return F4 { x, x, x, x }; }
inline F4 select(I4 mask, F4 yes, F4 no) noexcept
{
    return reinterpret_cast<F4>((mask & reinterpret_cast<I4>(yes)) | (~mask & reinterpret_cast<I4>(no)));
}
inline I4 toInt(F4 x) noexcept { return __builtin_convertvector(x, I4); }   // truncates, as static_cast<int>
inline F4 toFloat(I4 x) noexcept { return __builtin_convertvector(x, F4); }
inline F4 floorSmall4(F4 x) noexcept
{
    const F4 whole = toFloat(toInt(x));
    return select(whole > x, whole - 1.0f, whole);
}
inline F4 load4(const float* p) noexcept
{
    F4 x;
    std::memcpy(&x, p, sizeof x);
    return x;
}
inline I4 load4(const int* p) noexcept
{
    I4 x;
    std::memcpy(&x, p, sizeof x);
    return x;
}
inline void store4(float* p, F4 x) noexcept { std::memcpy(p, &x, sizeof x); }
inline void store4(int* p, I4 x) noexcept { std::memcpy(p, &x, sizeof x); }

// Linear reads at four phases in two frames of the copies' levels, blended by
// the frame fraction. Only the loads are lane by lane.
inline F4 readTable(const float* s0, const float* s1, I4 offset, float frac, F4 r) noexcept
{
    const F4 x = r * 1024.0f;
    I4 whole = toInt(x);
    whole = whole < 1023 ? whole : 1023;   // a phase that rounded up to 1 reads the last point
    const F4 t = x - toFloat(whole);
    const I4 i0 = offset + whole;
    const I4 i1 = offset + ((whole + 1) & 1023);
    const F4 a0 { s0[i0[0]], s0[i0[1]], s0[i0[2]], s0[i0[3]] };
    const F4 a1 { s0[i1[0]], s0[i1[1]], s0[i1[2]], s0[i1[3]] };
    const F4 b0 { s1[i0[0]], s1[i0[1]], s1[i0[2]], s1[i0[3]] };
    const F4 b1 { s1[i1[0]], s1[i1[1]], s1[i1[2]], s1[i1[3]] };
    const F4 y0 = a0 + (a1 - a0) * t;
    const F4 y1 = b0 + (b1 - b0) * t;
    return y0 + (y1 - y0) * frac;
}

// powUnit on four lanes, step for step the same arithmetic.
inline F4 powUnit4(F4 x, float e) noexcept
{
    constexpr float kSqrt2 = 1.4142135f;
    constexpr float kTwoOverLn2 = 2.8853900f;
    constexpr float kLn2 = 0.6931472f;
    I4 bits = reinterpret_cast<I4>(x);
    I4 exponent = ((bits >> 23) & 0xff) - 127;
    bits = (bits & 0x007fffff) | 0x3f800000;
    F4 m = reinterpret_cast<F4>(bits);
    const I4 high = m > kSqrt2;
    m = select(high, 0.5f * m, m);
    exponent -= high;   // a true lane is -1
    const F4 s = (m - 1.0f) / (m + 1.0f);
    const F4 s2 = s * s;
    const F4 s4 = s2 * s2;
    const F4 series = (1.0f + s2 * 0.33333333f) + s4 * ((0.2f + s2 * 0.14285714f) + s4 * 0.11111111f);
    const F4 log2m = kTwoOverLn2 * s * series;
    const F4 y = e * (toFloat(exponent) + log2m);

    const I4 tiny = y < -126.0f;
    const F4 yc = select(tiny, splat(-126.0f), y);
    const I4 n = toInt(yc - 0.5f);
    const F4 f = (yc - toFloat(n)) * kLn2;
    const F4 f2 = f * f;
    const F4 f4 = f2 * f2;
    const F4 p = ((1.0f + f) + f2 * (0.5f + f * 1.6666667e-1f))
                 + f4 * ((4.1666668e-2f + f * 8.3333338e-3f) + f2 * (1.3888889e-3f + f * 1.9841270e-4f));
    const F4 scale = reinterpret_cast<F4>((n + 127) << 23);
    return select(tiny, splat(0.0f), p * scale);
}

// Bends read phases: toward the end of the cycle for positive warp
// (brighter), toward the start for negative (rounder).
inline F4 warpPhases(F4 r, float w) noexcept
{
    if (w > 0.001f)
        return powUnit4(r, 1.0f + 3.0f * w);
    if (w < -0.001f)
        return 1.0f - powUnit4(1.0f - r, 1.0f - 3.0f * w);
    return r;
}

// The band-limit level of four copies, as offsets within a frame; spare lanes
// (increment 0) come out at level 0.
inline I4 levelOffsets(F4 inc, float warp, float fmWidth) noexcept
{
    const float band = (2.0f * std::fabs(warp) + 1.0f) * fmWidth;
    const F4 spread = band * inc;
    const F4 h = 0.45f / select(spread > 0.000001f, spread, splat(0.000001f));
    // One level for each power of two from 256 down to 4 that h does not reach.
    I4 level = I4 {} - ((h >= 256.0f) + (h >= 128.0f) + (h >= 64.0f) + (h >= 32.0f) + (h >= 16.0f) + (h >= 8.0f) + (h >= 4.0f));
    level = 7 - level;
    return level * Bank::kFrameSize;
}

// A voice over a piece, its unison copies as V groups of four lanes. The
// copies' phases and FM sources live in registers for the whole piece.
template <int V>
void renderPiece(Voice& v, const OscSetup& s, const OscPiece& inputs, int count, float sampleRate, float* outL,
                 float* outR) noexcept
{
    F4 phaseA[V], phaseB[V], lastA[V], lastB[V], panLeft[V], panRight[V];
    I4 sounding[V];
    for (int u = 0; u < V; ++u)
    {
        phaseA[u] = load4(v.phaseA + 4 * u);
        phaseB[u] = load4(v.phaseB + 4 * u);
        lastA[u] = load4(v.lastA + 4 * u);
        lastB[u] = load4(v.lastB + 4 * u);
        panLeft[u] = load4(s.panLeft + 4 * u);
        panRight[u] = load4(s.panRight + 4 * u);
        const I4 lane { 4 * u, 4 * u + 1, 4 * u + 2, 4 * u + 3 };
        sounding[u] = lane < s.unison;
    }
    const bool sync = s.sync;
    const float fmA = s.fmDepthA, fmB = s.fmDepthB;   // with depth 0 the wrap leaves the phase as it is
    const float ringDry = s.ringDry, ringWet = kRingGain * s.ring, unisonGain = s.unisonGain;
    const float sub = s.sub, noise = s.noise;
    const bool ringUsed = s.ring != 0.0f;
    float subPhase = v.subPhase;
    std::uint32_t noiseState = v.noiseState;
    Voice::Derived& d = v.derived;

    // The frames each sample blends, for the whole piece at once.
    const Bank& bank = *s.bank;
    const float* const base = bank.frame(0, 0, 0);
    const auto frameOffset = [&](int table, int frameIndex) { return static_cast<int>(bank.frame(table, frameIndex, 0) - base); };
    int frameA0[kPiece], frameA1[kPiece], frameB0[kPiece], frameB1[kPiece];
    float fracA[kPiece], fracB[kPiece];
    for (int j = 0; j < count; ++j)
    {
        const FrameBlend a = framesAt(inputs.posA[j]), b = framesAt(inputs.posB[j]);
        frameA0[j] = frameOffset(s.tableA, a.f0);
        frameA1[j] = frameOffset(s.tableA, a.f1);
        fracA[j] = a.frac;
        frameB0[j] = frameOffset(s.tableB, b.f0);
        frameB1[j] = frameOffset(s.tableB, b.f1);
        fracB[j] = b.frac;
    }
    // An oscillator nobody hears is not read: a level of 0 that no FM, and
    // for B no ring modulation, takes up. Its phase runs on regardless.
    // Reading it through a whole piece when it is heard in part of it changes
    // nothing: its output is then multiplied by 0.
    bool readA = fmB > 0.0f, readB = fmA > 0.0f;
    for (int j = 0; j < count; ++j)
    {
        readA = readA || inputs.levelA[j] != 0.0f;
        readB = readB || inputs.levelB[j] != 0.0f || (ringUsed && inputs.levelA[j] != 0.0f);
    }

    for (int j = 0; j < count; ++j)
    {
        const OscInputs in { inputs.pitch[j], inputs.posA[j], inputs.posB[j], inputs.warpA[j], inputs.warpB[j],
                             inputs.levelA[j], inputs.levelB[j] };
        // Increments follow the pitch; band-limit levels follow the pitch and
        // the warp, which an LFO may move every sample.
        const bool newPitch = in.pitch != d.pitch;
        if (newPitch)
        {
            const float fA = frequency(in.pitch + s.transposeA);
            const float fB = frequency(in.pitch + s.transposeB);
            for (int k = 0; k < kLanes; ++k)
            {
                const bool isSounding = k < s.unison;
                d.incA[k] = isSounding ? std::min(fA * s.ratio[k] / sampleRate, kMaxIncrement) : 0.0f;
                d.incB[k] = isSounding ? std::min(fB / s.ratio[k] / sampleRate, kMaxIncrement) : 0.0f;
            }
            d.subInc = std::min(0.5f * fA / sampleRate, kMaxIncrement);
            d.pitch = in.pitch;
        }
        if (newPitch || in.warpA != d.warpA)
        {
            for (int u = 0; u < V; ++u)
                store4(d.offsetA + 4 * u, levelOffsets(load4(d.incA + 4 * u), in.warpA, s.fmWidth));
            d.warpA = in.warpA;
        }
        if (newPitch || in.warpB != d.warpB)
        {
            for (int u = 0; u < V; ++u)
                store4(d.offsetB + 4 * u, levelOffsets(load4(d.incB + 4 * u), in.warpB, s.fmWidth));
            d.warpB = in.warpB;
        }

        F4 rA[V], rB[V];
        for (int u = 0; u < V; ++u)
        {
            const F4 incA = load4(d.incA + 4 * u), incB = load4(d.incB + 4 * u);

            F4 a = phaseA[u] + incA;
            const I4 wrapped = a >= 1.0f;
            a = select(wrapped, a - 1.0f, a);
            phaseA[u] = a;

            F4 b = phaseB[u] + incB;
            if (sync)   // where B would be had it restarted exactly at A's wrap; spare lanes never wrap
                b = select(wrapped, a * incB / select(incA > 0.0f, incA, splat(1.0f)), b);
            b = select(b >= 1.0f, b - toFloat(toInt(b)), b);
            phaseB[u] = b;

            // Without FM a sample does not wait for the previous one's reads,
            // so the processor can run several samples at once.
            rA[u] = a;
            rB[u] = b;
            if (fmA != 0.0f)
            {
                const F4 modA = a + fmA * lastB[u];
                rA[u] = modA - floorSmall4(modA);
            }
            if (fmB != 0.0f)
            {
                const F4 modB = b + fmB * lastA[u];
                rB[u] = modB - floorSmall4(modB);
            }
        }

        // Spare lanes read index 0 of their frame and are mixed with pan 0;
        // they keep their FM sources as if they had not run.
        F4 oA[V] = {}, oB[V] = {};
        if (readA)
        {
            for (int u = 0; u < V; ++u) rA[u] = warpPhases(rA[u], in.warpA);
            const float* f0 = base + frameA0[j];
            const float* f1 = base + frameA1[j];
            for (int u = 0; u < V; ++u)
            {
                oA[u] = readTable(f0, f1, load4(d.offsetA + 4 * u), fracA[j], rA[u]);
                lastA[u] = select(sounding[u], oA[u], lastA[u]);
            }
        }
        if (readB)
        {
            for (int u = 0; u < V; ++u) rB[u] = warpPhases(rB[u], in.warpB);
            const float* f0 = base + frameB0[j];
            const float* f1 = base + frameB1[j];
            for (int u = 0; u < V; ++u)
            {
                oB[u] = readTable(f0, f1, load4(d.offsetB + 4 * u), fracB[j], rB[u]);
                lastB[u] = select(sounding[u], oB[u], lastB[u]);
            }
        }

        // Summed in copy order; a spare lane adds an exact 0.
        float left = 0.0f, right = 0.0f;
        for (int u = 0; u < V; ++u)
        {
            const F4 mixed = ((oA[u] * ringDry + ringWet * oA[u] * oB[u]) * in.levelA + oB[u] * in.levelB) * unisonGain;
            const F4 mixL = mixed * panLeft[u];
            const F4 mixR = mixed * panRight[u];
            for (int k = 0; k < 4; ++k)
            {
                left += mixL[k];
                right += mixR[k];
            }
        }

        subPhase += d.subInc;
        if (subPhase >= 1.0f) subPhase -= 1.0f;
        const float subOut = sub != 0.0f ? sinCycle(subPhase) * sub : 0.0f;

        noiseState = xorshift32(noiseState);
        const float noiseOut = (static_cast<float>(noiseState) / kTwoPow31 - 1.0f) * noise * kNoiseGain;

        outL[j] = left + subOut + noiseOut;
        outR[j] = right + subOut + noiseOut;
    }

    for (int u = 0; u < V; ++u)
    {
        store4(v.phaseA + 4 * u, phaseA[u]);
        store4(v.phaseB + 4 * u, phaseB[u]);
        store4(v.lastA + 4 * u, lastA[u]);
        store4(v.lastB + 4 * u, lastB[u]);
    }
    v.subPhase = subPhase;
    v.noiseState = noiseState;
}
} // namespace

void renderOscillators(Voice& v, const OscSetup& s, const OscPiece& inputs, int count, float sampleRate, float* outL,
                       float* outR) noexcept
{
    if (s.unison <= 4)
        renderPiece<1>(v, s, inputs, count, sampleRate, outL, outR);
    else
        renderPiece<kLanes / 4>(v, s, inputs, count, sampleRate, outL, outR);
}
} // namespace zarvo
