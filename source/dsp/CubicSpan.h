#pragma once

#include "dsp/DelayLine.h"
#include "dsp/Vectors.h"

// Many Catmull-Rom reads of a delay line at once, as vector code: for the
// effects' hot loops, which flatten it into their render copies.

namespace ferrowind
{
// readCubic at count positions: out[j] = readCubic(position[j]).
// Same arithmetic, arranged as vector code around the loads: where none
// of eight reads' four points wraps around the line's end, each read's
// points lie in a row and are loaded as one, and a transpose turns the
// eight rows into four vectors. count <= DelayLine::kMaxSpan. W: the width
// of the render copy it is compiled into (dsp/Isa.h).
template <int W>
inline void readCubicPositions(const DelayLine& line, const float* positions, int count, float* out) noexcept
{
    using F4 = zarvo::Vectors<4>::F;
    using F8 = zarvo::Vectors<8>::F;
    using I8 = zarvo::Vectors<8>::I;
    const int n = line.size();
    const float* d = line.data.data();
    int at[DelayLine::kMaxSpan];
    float t[DelayLine::kMaxSpan];
    for (int j = 0; j < count; ++j)
    {
        const float position = positions[j];
        const float floored = zarvo::floorSmall(position);
        t[j] = position - floored;
        const int k = static_cast<int>(floored);
        at[j] = k < 0 ? k + n : k;
    }
    int j = 0;
    for (; j + 8 <= count; j += 8)
    {
        const I8 k = zarvo::loadV<I8>(at + j);
        if (zarvo::anyIn<W>(zarvo::lessIn<W>(k, I8 {} + 1) | zarvo::lessIn<W>(I8 {} + (n - 3), k)))
        {
            for (int q = j; q < j + 8; ++q)
                out[q] = line.readCubicAt(at[q], t[q]);
            continue;
        }
        F4 row[8];
        for (int q = 0; q < 8; ++q)
            row[q] = zarvo::loadV<F4>(d + at[j + q] - 1);
        if constexpr (W == 4)
        {
            // Four reads to a vector, as the copy's registers hold them: the
            // same turn, half by half.
            for (int half = 0; half < 2; ++half)
            {
                const F4* r = row + 4 * half;
                const F4 abLow = __builtin_shufflevector(r[0], r[1], 0, 4, 1, 5);
                const F4 abHigh = __builtin_shufflevector(r[0], r[1], 2, 6, 3, 7);
                const F4 ceLow = __builtin_shufflevector(r[2], r[3], 0, 4, 1, 5);
                const F4 ceHigh = __builtin_shufflevector(r[2], r[3], 2, 6, 3, 7);
                const F4 y0 = __builtin_shufflevector(abLow, ceLow, 0, 1, 4, 5);
                const F4 y1 = __builtin_shufflevector(abLow, ceLow, 2, 3, 6, 7);
                const F4 y2 = __builtin_shufflevector(abHigh, ceHigh, 0, 1, 4, 5);
                const F4 y3 = __builtin_shufflevector(abHigh, ceHigh, 2, 3, 6, 7);
                zarvo::storeV(out + j + 4 * half, DelayLine::catmullRom(y0, y1, y2, y3, zarvo::loadV<F4>(t + j + 4 * half)));
            }
            continue;
        }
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
        zarvo::storeV(out + j, DelayLine::catmullRom(y0, y1, y2, y3, zarvo::loadV<F8>(t + j)));
    }
    for (; j < count; ++j)
        out[j] = line.readCubicAt(at[j], t[j]);
}

// readCubic for the next count samples before any of them is pushed:
// out[j] = readCubic(the write index j pushes from now - distance[j]).
template <int W>
inline void readCubicSpan(const DelayLine& line, const float* distance, int count, float* out) noexcept
{
    const int n = line.size();
    float positions[DelayLine::kMaxSpan];
    for (int j = 0; j < count; ++j)
    {
        const int later = line.write + j < n ? line.write + j : line.write + j - n;
        positions[j] = static_cast<float>(later) - distance[j];
    }
    readCubicPositions<W>(line, positions, count, out);
}
} // namespace ferrowind
