#pragma once

#include "../engine/DspMath.h"

#include <algorithm>
#include <cmath>
#include <vector>

// A float array with one write index. Sized and cleared only in prepare(),
// read with linear or 4-point Catmull-Rom interpolation while rendering.

namespace ferrowind
{
struct DelayLine
{
    std::vector<float> data;
    int write = 0;

    void prepare(int length)
    {
        data.assign(static_cast<size_t>(length), 0.0f);
        write = 0;
    }

    int size() const noexcept { return static_cast<int>(data.size()); }

    void push(float x) noexcept
    {
        data[static_cast<size_t>(write)] = x;
        if (++write == size()) write = 0;
    }

    // push() of n samples in a row.
    void pushSpan(const float* x, int n) noexcept
    {
        float* const d = data.data();
        const int size = this->size();
        int w = write;
        for (int done = 0; done < n;)
        {
            const int run = std::min(n - done, size - w);
            std::copy(x + done, x + done + run, d + w);
            done += run;
            w += run;
            if (w == size) w = 0;
        }
        write = w;
    }

    // Catmull-Rom read at a position in samples, which may lie up to one line
    // length below zero.
    float readCubic(float position) const noexcept
    {
        const int n = size();
        const float floored = std::floor(position);
        const float t = position - floored;
        int k = static_cast<int>(floored);
        if (k < 0) k += n;
        const float* d = data.data();
        const float y0 = d[k == 0 ? n - 1 : k - 1];
        const float y1 = d[k];
        const float y2 = d[k + 1 >= n ? k + 1 - n : k + 1];
        const float y3 = d[k + 2 >= n ? k + 2 - n : k + 2];
        return catmullRom(y0, y1, y2, y3, t);
    }

    // readCubic for the next count samples before any of them is pushed:
    // out[j] = readCubic(the write index j pushes from now - distance[j]).
    // Same arithmetic, arranged so the index and interpolation steps run as
    // vector code around the scattered loads. count <= kMaxSpan.
    static constexpr int kMaxSpan = 32;
    void readCubicSpan(const float* distance, int count, float* out) const noexcept
    {
        const int n = size();
        const float* d = data.data();
        int before[kMaxSpan], at[kMaxSpan], after[kMaxSpan], twoAfter[kMaxSpan];
        float t[kMaxSpan];
        for (int j = 0; j < count; ++j)
        {
            const int later = write + j < n ? write + j : write + j - n;
            const float position = static_cast<float>(later) - distance[j];
            const float floored = zarvo::floorSmall(position);
            t[j] = position - floored;
            int k = static_cast<int>(floored);
            k = k < 0 ? k + n : k;
            at[j] = k;
            before[j] = k == 0 ? n - 1 : k - 1;
            after[j] = k + 1 >= n ? k + 1 - n : k + 1;
            twoAfter[j] = k + 2 >= n ? k + 2 - n : k + 2;
        }
        float y0[kMaxSpan], y1[kMaxSpan], y2[kMaxSpan], y3[kMaxSpan];
        for (int j = 0; j < count; ++j)
        {
            y0[j] = d[before[j]];
            y1[j] = d[at[j]];
            y2[j] = d[after[j]];
            y3[j] = d[twoAfter[j]];
        }
        for (int j = 0; j < count; ++j)
            out[j] = catmullRom(y0[j], y1[j], y2[j], y3[j], t[j]);
    }

    static float catmullRom(float y0, float y1, float y2, float y3, float t) noexcept
    {
        const float c1 = 0.5f * (y2 - y0);
        const float c2 = y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3;
        const float c3 = 0.5f * (y3 - y0) + 1.5f * (y1 - y2);
        return ((c3 * t + c2) * t + c1) * t + y1;
    }
};

// Per-sample coefficient of a one-pole with time constant tau seconds.
inline float onePoleCoef(float tauSeconds, float sampleRate) noexcept
{
    return 1.0f - std::exp(-1.0f / (tauSeconds * sampleRate));
}

// Per-sample coefficient of a one-pole low-pass at hz.
inline float lowPassCoef(float hz, float sampleRate) noexcept
{
    return 1.0f - std::exp(-6.2831855f * hz / sampleRate);
}
} // namespace ferrowind
