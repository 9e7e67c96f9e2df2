#pragma once

#include "dsp/DelayLine.h"

// Stereo chorus: one modulated tap per channel, swept in quadrature, with a
// small negative cross-feed of the wet taps. Frozen (no writes, no sweep)
// while off.

namespace zarvo
{
struct Chorus
{
    ferrowind::DelayLine left, right;   // share one write index: left's
    float phase = 0.0f;                 // sweep phase, kept across prepare
    float sampleRate = 48000.0f;

    // Per-call constants from the chorus amount.
    struct Setup
    {
        bool on;
        float dry, wet, depth, centre, increment;
    };

    void prepare(float newSampleRate);
    Setup setup(float amount) const noexcept;

    // For an idle engine: whether the lines hold nothing above threshold,
    // clearing them to exact silence, and the sweep and writes process()
    // would make over n samples of silence.
    bool faint(float threshold) const noexcept { return left.faint(threshold) && right.faint(threshold); }
    void clear() noexcept
    {
        left.clear();
        right.clear();
    }
    void sweep(const Setup& s, int n) noexcept
    {
        if (!s.on)
            return;
#pragma GCC unroll 4
        for (int j = 0; j < n; ++j)
        {
            phase += s.increment;
            if (phase >= 1.0f) phase -= 1.0f;
        }
        left.skip(n);
        right.write = left.write;
    }

    // Processes n samples in place.
    void process(const Setup& s, float* outL, float* outR, int n) noexcept
    {
        if (!s.on)
            return;
        const int size = left.size();
        const float sizeF = static_cast<float>(size);
        // Writes a piece ahead of its reads: a read lies at most centre +
        // depth behind its own sample, far from the piece's later writes
        // unless the line is shorter than that plus a piece.
        const int piece = std::clamp(size - static_cast<int>(s.centre + s.depth) - 3, 1, kSpan);

        for (int start = 0; start < n; start += piece)
        {
            const int count = std::min(piece, n - start);
            float* const l = outL + start;
            float* const r = outR + start;
            // The writes, where each sample's reads are measured from, and
            // the sweep apart: only the sweep waits on the sample before.
            float at[kSpan], sweep[kSpan];
            const int w = left.write;
            for (int j = 0; j < count; ++j)
                at[j] = static_cast<float>(w + j < size ? w + j : w + j - size);
            left.pushSpan(l, count);
            right.pushSpan(r, count);
            for (int j = 0; j < count; ++j)
            {
                phase += s.increment;
                if (phase >= 1.0f) phase -= 1.0f;
                sweep[j] = phase;
            }

            float posL[kSpan], posR[kSpan];
            for (int j = 0; j < count; ++j)
            {
                const float quarterOn = sweep[j] + 0.25f >= 1.0f ? sweep[j] - 0.75f : sweep[j] + 0.25f;
                const float pl = at[j] - (sinCycle(sweep[j]) * s.depth + s.centre);
                const float pr = at[j] - (sinCycle(quarterOn) * s.depth + s.centre);
                posL[j] = pl < 0.0f ? pl + sizeF : pl;   // the delay is shorter than the line
                posR[j] = pr < 0.0f ? pr + sizeF : pr;
            }

            float wetL[kSpan], wetR[kSpan];
            for (int j = 0; j < count; ++j)
            {
                wetL[j] = left.readLinear(posL[j]);
                wetR[j] = right.readLinear(posR[j]);
            }
            for (int j = 0; j < count; ++j)
            {
                const float inL = l[j], inR = r[j];
                l[j] = inL * s.dry + s.wet * (0.8f * wetL[j] - 0.2f * wetR[j]);
                r[j] = inR * s.dry + s.wet * (0.8f * wetR[j] - 0.2f * wetL[j]);
            }
        }
    }

private:
    static constexpr int kSpan = 32;   // samples written ahead of their reads
};
} // namespace zarvo
