#include "Oscillators.h"

#include "../processor/ParamTable.h"
#include "Engine.h"

#include <algorithm>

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

// Linear read at phase r in two frames of one level, blended by the frame fraction.
inline float readTable(const float* s0, const float* s1, float frac, float r) noexcept
{
    const float x = r * 1024.0f;
    const int i0 = std::min(static_cast<int>(x), 1023);
    const int i1 = (i0 + 1) & 1023;
    const float t = x - static_cast<float>(i0);
    const float y0 = s0[i0] + (s0[i1] - s0[i0]) * t;
    const float y1 = s1[i0] + (s1[i1] - s1[i0]) * t;
    return y0 + (y1 - y0) * frac;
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
    }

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

void renderOscillators(Voice& v, const OscSetup& s, const OscInputs& in, float sampleRate, float& outL, float& outR) noexcept
{
    Voice::Derived& d = v.derived;
    if (in.pitch != d.pitch || in.warpA != d.warpA || in.warpB != d.warpB)
    {
        const float fA = frequency(in.pitch + s.transposeA);
        const float fB = frequency(in.pitch + s.transposeB);
        const float bandA = (2.0f * std::fabs(in.warpA) + 1.0f) * s.fmWidth;
        const float bandB = (2.0f * std::fabs(in.warpB) + 1.0f) * s.fmWidth;
        for (int k = 0; k < s.unison; ++k)
        {
            d.incA[k] = std::min(fA * s.ratio[k] / sampleRate, kMaxIncrement);
            d.incB[k] = std::min(fB / s.ratio[k] / sampleRate, kMaxIncrement);
            d.levelA[k] = bandLimitLevel(0.45f / std::max(0.000001f, bandA * d.incA[k]));
            d.levelB[k] = bandLimitLevel(0.45f / std::max(0.000001f, bandB * d.incB[k]));
        }
        d.subInc = std::min(0.5f * fA / sampleRate, kMaxIncrement);
        d.pitch = in.pitch;
        d.warpA = in.warpA;
        d.warpB = in.warpB;
    }

    const Bank& bank = *s.bank;
    const FrameBlend framesA = framesAt(in.posA);
    const FrameBlend framesB = framesAt(in.posB);
    const float* a0 = bank.frame(s.tableA, framesA.f0, 0);
    const float* a1 = bank.frame(s.tableA, framesA.f1, 0);
    const float* b0 = bank.frame(s.tableB, framesB.f0, 0);
    const float* b1 = bank.frame(s.tableB, framesB.f1, 0);

    float left = 0.0f, right = 0.0f;
    for (int k = 0; k < s.unison; ++k)
    {
        const float incA = d.incA[k], incB = d.incB[k];

        float a = v.phaseA[k] + incA;
        const bool wrapped = a >= 1.0f;
        if (wrapped) a -= 1.0f;
        v.phaseA[k] = a;

        float b = v.phaseB[k] + incB;
        if (s.sync && wrapped)
            b = a * incB / incA;   // where B would be had it restarted exactly at A's wrap
        if (b >= 1.0f) b -= std::floor(b);
        v.phaseB[k] = b;

        float rA = s.fmDepthA > 0.0f ? wrapPhase(a + s.fmDepthA * v.lastB[k]) : a;
        float rB = s.fmDepthB > 0.0f ? wrapPhase(b + s.fmDepthB * v.lastA[k]) : b;
        rA = warpPhase(rA, in.warpA);
        rB = warpPhase(rB, in.warpB);

        const int offsetA = d.levelA[k] * Bank::kFrameSize, offsetB = d.levelB[k] * Bank::kFrameSize;
        const float oA = readTable(a0 + offsetA, a1 + offsetA, framesA.frac, rA);
        const float oB = readTable(b0 + offsetB, b1 + offsetB, framesB.frac, rB);
        v.lastA[k] = oA;
        v.lastB[k] = oB;

        const float mixed = ((oA * s.ringDry + kRingGain * s.ring * oA * oB) * in.levelA + oB * in.levelB) * s.unisonGain;
        left += mixed * (1.0f - s.pan[k]) * kPanGain;
        right += mixed * (1.0f + s.pan[k]) * kPanGain;
    }

    v.subPhase += d.subInc;
    if (v.subPhase >= 1.0f) v.subPhase -= 1.0f;
    const float subOut = s.sub != 0.0f ? std::sin(kTwoPi * v.subPhase) * s.sub : 0.0f;

    v.noiseState = xorshift32(v.noiseState);
    const float noiseOut = (static_cast<float>(v.noiseState) / kTwoPow31 - 1.0f) * s.noise * kNoiseGain;

    outL = left + subOut + noiseOut;
    outR = right + subOut + noiseOut;
}
} // namespace zarvo
