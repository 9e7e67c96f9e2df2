#include "Oscillators.h"

#include "../processor/ParamTable.h"
#include "Engine.h"

#include <algorithm>
#include <cmath>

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

// Bends read phases: toward the end of the cycle for positive warp
// (brighter), toward the start for negative (rounder).
template <int N>
void warpPhases(float* r, float w) noexcept
{
    if (w > 0.001f)
    {
        const float e = 1.0f + 3.0f * w;
        for (int k = 0; k < N; ++k) r[k] = powUnit(r[k], e);
    }
    else if (w < -0.001f)
    {
        const float e = 1.0f - 3.0f * w;
        for (int k = 0; k < N; ++k) r[k] = 1.0f - powUnit(1.0f - r[k], e);
    }
}

// Linear reads at the phases r of N copies in two frames of their levels,
// blended by the frame fraction. The index and blend arithmetic runs on all
// lanes at once; only the four loads per copy are scattered.
template <int N>
void readTable(const float* s0, const float* s1, const int* offset, float frac, const float* r, float* out) noexcept
{
    int i0[N], i1[N];
    float t[N];
    for (int k = 0; k < N; ++k)
    {
        const float x = r[k] * 1024.0f;
        const int whole = std::min(static_cast<int>(x), 1023);   // a phase that rounded up to 1 reads the last point
        t[k] = x - static_cast<float>(whole);
        i0[k] = offset[k] + whole;
        i1[k] = offset[k] + ((whole + 1) & 1023);
    }
    float a0[N], a1[N], b0[N], b1[N];
    for (int k = 0; k < N; ++k)
    {
        a0[k] = s0[i0[k]];
        a1[k] = s0[i1[k]];
        b0[k] = s1[i0[k]];
        b1[k] = s1[i1[k]];
    }
    for (int k = 0; k < N; ++k)
    {
        const float y0 = a0[k] + (a1[k] - a0[k]) * t[k];
        const float y1 = b0[k] + (b1[k] - b0[k]) * t[k];
        out[k] = y0 + (y1 - y0) * frac;
    }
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
// The unison copies as N lanes (4 or 8): each loop runs the same formula on
// every copy, so the compiler can turn it into vector instructions.
template <int N>
void renderCopies(Voice& v, const OscSetup& s, const OscInputs& in, const float* const* frames, float fracA,
                  float fracB, float& left, float& right) noexcept
{
    const Voice::Derived& d = v.derived;
    const bool sync = s.sync;
    const float fmA = s.fmDepthA, fmB = s.fmDepthB;   // with depth 0 the wrap leaves the phase as it is
    float rA[N], rB[N];
    for (int k = 0; k < N; ++k)
    {
        const float incA = d.incA[k], incB = d.incB[k];

        float a = v.phaseA[k] + incA;
        const bool wrapped = a >= 1.0f;
        a = wrapped ? a - 1.0f : a;
        v.phaseA[k] = a;

        float b = v.phaseB[k] + incB;
        // Where B would be had it restarted exactly at A's wrap.
        b = sync & wrapped ? a * incB / (incA > 0.0f ? incA : 1.0f) : b;   // spare lanes never wrap
        b = b >= 1.0f ? b - static_cast<float>(static_cast<int>(b)) : b;
        v.phaseB[k] = b;

        rA[k] = wrapPhase(a + fmA * v.lastB[k]);
        rB[k] = wrapPhase(b + fmB * v.lastA[k]);
    }
    // An oscillator nobody hears is not read: a level of 0 that no FM, and
    // for B no ring modulation, takes up. Its phase runs on regardless.
    const bool readA = in.levelA != 0.0f || fmB > 0.0f;
    const bool readB = in.levelB != 0.0f || fmA > 0.0f || (s.ring != 0.0f && in.levelA != 0.0f);
    if (readA) warpPhases<N>(rA, in.warpA);
    if (readB) warpPhases<N>(rB, in.warpB);

    // Spare lanes read index 0 of their frame and are mixed with pan 0;
    // they keep their FM sources as if they had not run.
    float oA[N] = {}, oB[N] = {};
    if (readA)
    {
        readTable<N>(frames[0], frames[1], d.offsetA, fracA, rA, oA);
        for (int k = 0; k < N; ++k) v.lastA[k] = k < s.unison ? oA[k] : v.lastA[k];
    }
    if (readB)
    {
        readTable<N>(frames[2], frames[3], d.offsetB, fracB, rB, oB);
        for (int k = 0; k < N; ++k) v.lastB[k] = k < s.unison ? oB[k] : v.lastB[k];
    }
    float mixL[N], mixR[N];
    for (int k = 0; k < N; ++k)
    {
        const float mixed = ((oA[k] * s.ringDry + kRingGain * s.ring * oA[k] * oB[k]) * in.levelA + oB[k] * in.levelB) * s.unisonGain;
        mixL[k] = mixed * s.panLeft[k];
        mixR[k] = mixed * s.panRight[k];
    }
    // Summed in copy order; a spare lane adds an exact 0.
    for (int k = 0; k < N; ++k)
    {
        left += mixL[k];
        right += mixR[k];
    }
}

// The band-limit level of each sounding copy, as its offset within a frame.
void levelOffsets(const float* inc, float warp, float fmWidth, int copies, int* offset) noexcept
{
    const float band = (2.0f * std::fabs(warp) + 1.0f) * fmWidth;
    for (int k = 0; k < copies; ++k)
        offset[k] = bandLimitLevel(0.45f / std::max(0.000001f, band * inc[k])) * Bank::kFrameSize;
}
} // namespace

void renderOscillators(Voice& v, const OscSetup& s, const OscInputs& in, float sampleRate, float& outL, float& outR) noexcept
{
    // Increments follow the pitch; band-limit levels follow the pitch and the
    // warp, which an LFO may move every sample.
    Voice::Derived& d = v.derived;
    const bool newPitch = in.pitch != d.pitch;
    if (newPitch)
    {
        const float fA = frequency(in.pitch + s.transposeA);
        const float fB = frequency(in.pitch + s.transposeB);
        for (int k = 0; k < kLanes; ++k)
        {
            const bool sounding = k < s.unison;
            d.incA[k] = sounding ? std::min(fA * s.ratio[k] / sampleRate, kMaxIncrement) : 0.0f;
            d.incB[k] = sounding ? std::min(fB / s.ratio[k] / sampleRate, kMaxIncrement) : 0.0f;
            d.offsetA[k] = d.offsetB[k] = 0;
        }
        d.subInc = std::min(0.5f * fA / sampleRate, kMaxIncrement);
        d.pitch = in.pitch;
    }
    if (newPitch || in.warpA != d.warpA)
    {
        levelOffsets(d.incA, in.warpA, s.fmWidth, s.unison, d.offsetA);
        d.warpA = in.warpA;
    }
    if (newPitch || in.warpB != d.warpB)
    {
        levelOffsets(d.incB, in.warpB, s.fmWidth, s.unison, d.offsetB);
        d.warpB = in.warpB;
    }

    const Bank& bank = *s.bank;
    const FrameBlend framesA = framesAt(in.posA);
    const FrameBlend framesB = framesAt(in.posB);
    const float* const frames[4] = { bank.frame(s.tableA, framesA.f0, 0), bank.frame(s.tableA, framesA.f1, 0),
                                     bank.frame(s.tableB, framesB.f0, 0), bank.frame(s.tableB, framesB.f1, 0) };

    float left = 0.0f, right = 0.0f;
    if (s.unison <= 4)
        renderCopies<4>(v, s, in, frames, framesA.frac, framesB.frac, left, right);
    else
        renderCopies<kLanes>(v, s, in, frames, framesA.frac, framesB.frac, left, right);

    v.subPhase += d.subInc;
    if (v.subPhase >= 1.0f) v.subPhase -= 1.0f;
    const float subOut = s.sub != 0.0f ? sinCycle(v.subPhase) * s.sub : 0.0f;

    v.noiseState = xorshift32(v.noiseState);
    const float noiseOut = (static_cast<float>(v.noiseState) / kTwoPow31 - 1.0f) * s.noise * kNoiseGain;

    outL = left + subOut + noiseOut;
    outR = right + subOut + noiseOut;
}
} // namespace zarvo
