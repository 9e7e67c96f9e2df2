#pragma once

#include "dsp/DspMath.h"
#include "dsp/Vectors.h"

#include <algorithm>
#include <cmath>
#include <vector>

// A float array with one write index. Sized only in prepare(), read with
// linear or 4-point Catmull-Rom interpolation while rendering.

namespace ferrowind
{
struct DelayLine
{
    std::vector<float> data;
    int write = 0;
    int length = 0;   // data's size, kept at hand: the hot loops ask for it many times a call

    void prepare(int newLength)
    {
        data.assign(static_cast<size_t>(newLength), 0.0f);
        length = newLength;
        write = 0;
    }

    int size() const noexcept { return length; }

    // Whether every sample held lies below threshold in magnitude.
    // Looked at a run at a time, so that it stops soon in a loud line.
    bool faint(float threshold) const noexcept
    {
        constexpr size_t kRun = 1024;
        for (size_t start = 0; start < data.size(); start += kRun)
        {
            const size_t end = std::min(data.size(), start + kRun);
            bool below = true;
            for (size_t i = start; i < end; ++i)
                below = below & (std::fabs(data[i]) < threshold);
            if (!below)
                return false;
        }
        return true;
    }

    void clear() noexcept { std::fill(data.begin(), data.end(), 0.0f); }

    // The write index n pushes would leave. It matters even over a silent
    // line: reads take their position from it in float arithmetic.
    void skip(int n) noexcept
    {
        if (size() > 0)
            write = static_cast<int>((static_cast<long long>(write) + n) % size());
    }

    void push(float x) noexcept
    {
        data[static_cast<size_t>(write)] = x;
        if (++write == size()) write = 0;
    }

    // Copies a few samples, four at a time: the library's copy is a call
    // whose set-up costs more than a short span itself.
    static void copySpan(const float* from, float* to, int n) noexcept
    {
        using F4 = zarvo::Vectors<4>::F;
        int i = 0;
        for (; i + 4 <= n; i += 4)
            zarvo::storeV(to + i, zarvo::loadV<F4>(from + i));
        for (; i < n; ++i)
            to[i] = from[i];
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
            copySpan(x + done, d + w, run);
            done += run;
            w += run;
            if (w == size) w = 0;
        }
        write = w;
    }

    // Linear read at a position in [0, size]. A position a hair below zero,
    // wrapped up by adding the length, can round to the length itself: that
    // is point 0 with no fraction, so the fraction is taken before the wrap.
    float readLinear(float position) const noexcept
    {
        const int n = size();
        const float* d = data.data();
        int i = static_cast<int>(position);
        const float f = position - static_cast<float>(i);
        if (i >= n) i -= n;
        const int next = i + 1 == n ? 0 : i + 1;
        return d[i] + (d[next] - d[i]) * f;
    }

    // Catmull-Rom read at a position in samples, which may lie up to one line
    // length below zero.
    float readCubic(float position) const noexcept
    {
        const float floored = std::floor(position);
        const int k = static_cast<int>(floored);
        return readCubicAt(k < 0 ? k + size() : k, position - floored);
    }

    // readCubicSpan (CubicSpan.h) reads up to this many samples at once.
    static constexpr int kMaxSpan = 64;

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
    static inline T catmullRom(T y0, T y1, T y2, T y3, T t) noexcept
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
