#pragma once

#include "dsp/DspMath.h"
#include "dsp/Vectors.h"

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
        const float floored = std::floor(position);
        const int k = static_cast<int>(floored);
        return readCubicAt(k < 0 ? k + size() : k, position - floored);
    }

    // readCubic for the next count samples before any of them is pushed:
    // out[j] = readCubic(the write index j pushes from now - distance[j]).
    // Same arithmetic, arranged as vector code around the loads: where none
    // of eight reads' four points wraps around the line's end, each read's
    // points lie in a row and are loaded as one, and a transpose turns the
    // eight rows into four vectors. count <= kMaxSpan.
    static constexpr int kMaxSpan = 32;
    ZARVO_INLINE void readCubicSpan(const float* distance, int count, float* out) const noexcept
    {
        using F4 = zarvo::Vectors<4>::F;
        using F8 = zarvo::Vectors<8>::F;
        using I8 = zarvo::Vectors<8>::I;
        const int n = size();
        const float* d = data.data();
        int at[kMaxSpan];
        float t[kMaxSpan];
        for (int j = 0; j < count; ++j)
        {
            const int later = write + j < n ? write + j : write + j - n;
            const float position = static_cast<float>(later) - distance[j];
            const float floored = zarvo::floorSmall(position);
            t[j] = position - floored;
            const int k = static_cast<int>(floored);
            at[j] = k < 0 ? k + n : k;
        }
        int j = 0;
        for (; j + 8 <= count; j += 8)
        {
            const I8 k = zarvo::loadV<I8>(at + j);
            if (zarvo::any((k < 1) | (k > n - 3)))
            {
                for (int q = j; q < j + 8; ++q)
                    out[q] = readCubicAt(at[q], t[q]);
                continue;
            }
            F4 row[8];
            for (int q = 0; q < 8; ++q)
                row[q] = zarvo::loadV<F4>(d + at[j + q] - 1);
            const F8 a = __builtin_shufflevector(row[0], row[4], 0, 1, 2, 3, 4, 5, 6, 7);
            const F8 b = __builtin_shufflevector(row[1], row[5], 0, 1, 2, 3, 4, 5, 6, 7);
            const F8 c = __builtin_shufflevector(row[2], row[6], 0, 1, 2, 3, 4, 5, 6, 7);
            const F8 e = __builtin_shufflevector(row[3], row[7], 0, 1, 2, 3, 4, 5, 6, 7);
            const F8 abLow = __builtin_shufflevector(a, b, 0, 8, 1, 9, 4, 12, 5, 13);
            const F8 abHigh = __builtin_shufflevector(a, b, 2, 10, 3, 11, 6, 14, 7, 15);
            const F8 ceLow = __builtin_shufflevector(c, e, 0, 8, 1, 9, 4, 12, 5, 13);
            const F8 ceHigh = __builtin_shufflevector(c, e, 2, 10, 3, 11, 6, 14, 7, 15);
            const F8 y0 = __builtin_shufflevector(abLow, ceLow, 0, 1, 8, 9, 4, 5, 12, 13);
            const F8 y1 = __builtin_shufflevector(abLow, ceLow, 2, 3, 10, 11, 6, 7, 14, 15);
            const F8 y2 = __builtin_shufflevector(abHigh, ceHigh, 0, 1, 8, 9, 4, 5, 12, 13);
            const F8 y3 = __builtin_shufflevector(abHigh, ceHigh, 2, 3, 10, 11, 6, 7, 14, 15);
            zarvo::storeV(out + j, catmullRom(y0, y1, y2, y3, zarvo::loadV<F8>(t + j)));
        }
        for (; j < count; ++j)
            out[j] = readCubicAt(at[j], t[j]);
    }

    // The Catmull-Rom read around point k, which may wrap around the line's end.
    float readCubicAt(int k, float t) const noexcept
    {
        const int n = size();
        const float* d = data.data();
        const float y0 = d[k == 0 ? n - 1 : k - 1];
        const float y1 = d[k];
        const float y2 = d[k + 1 >= n ? k + 1 - n : k + 1];
        const float y3 = d[k + 2 >= n ? k + 2 - n : k + 2];
        return catmullRom(y0, y1, y2, y3, t);
    }

    // Also on vectors, lane by lane the same arithmetic.
    template <typename T>
    ZARVO_INLINE static T catmullRom(T y0, T y1, T y2, T y3, T t) noexcept
    {
        const T c1 = 0.5f * (y2 - y0);
        const T c2 = y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3;
        const T c3 = 0.5f * (y3 - y0) + 1.5f * (y1 - y2);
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
