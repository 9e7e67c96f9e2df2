#pragma once

#include "dsp/DspMath.h"

#include <cstdint>
#include <cstring>

// Vector types for the hot loops, written with the compilers' vector
// extensions so that one source serves both copies of a loop (see Isa.h).

namespace zarvo
{
// W lanes at once: eight in the AVX2 copy, four in the one for every x86-64
// (SSE2). GCC and Clang turn these vector types into the target's registers;
// every operation is the IEEE one of the scalar formula, so the result does
// not depend on the width. An eight-lane vector passes in different registers
// with and without AVX; the copies' entries flatten every helper into
// themselves (Isa.h), so no call ever passes one.
template <int W>
struct Vectors
{
    typedef float F __attribute__((vector_size(4 * W)));
    typedef std::int32_t I __attribute__((vector_size(4 * W)));
    typedef std::uint32_t U __attribute__((vector_size(4 * W)));
    typedef std::uint64_t Pairs __attribute__((vector_size(4 * W)));   // W / 2 pairs of floats
};

template <typename F>
using IntOf = decltype(F {} < F {});   // a comparison's lane masks: the int vector of F's width

template <typename F>
inline F splat(float x) noexcept { return F {} + x; }
template <typename I, typename F>
inline F select(I mask, F yes, F no) noexcept
{
    return reinterpret_cast<F>((mask & reinterpret_cast<I>(yes)) | (~mask & reinterpret_cast<I>(no)));
}
template <typename F>
inline IntOf<F> toInt(F x) noexcept { return __builtin_convertvector(x, IntOf<F>); }   // truncates, as static_cast<int>
template <typename I>
inline auto toFloat(I x) noexcept
{
    typedef float F __attribute__((vector_size(sizeof(I))));
    return __builtin_convertvector(x, F);
}
template <typename F>
inline F floorSmallV(F x) noexcept
{
    const F whole = toFloat(toInt(x));
    return select(whole > x, whole - 1.0f, whole);
}
template <typename F>
inline F absolute(F x) noexcept { return reinterpret_cast<F>(reinterpret_cast<IntOf<F>>(x) & 0x7fffffff); }
template <typename V, typename T>
inline V loadV(const T* p) noexcept
{
    V x;
    std::memcpy(&x, p, sizeof x);
    return x;
}
template <typename T, typename V>
inline void storeV(T* p, V x) noexcept { std::memcpy(p, &x, sizeof x); }
template <typename I>
inline bool any(I mask) noexcept
{
    std::uint64_t parts[sizeof(I) / 8];
    std::memcpy(parts, &mask, sizeof parts);
    std::uint64_t all = 0;
    for (const std::uint64_t part : parts) all |= part;
    return all != 0;
}

// Transposes eight vectors of eight (floats or ints): afterwards
// rows[c][r] holds what rows[r][c] held.
template <typename V>
inline void transpose8(V (&rows)[8]) noexcept
{
    static_assert(sizeof(V) == 8 * 4, "eight lanes of 32 bits");
    V t[8], u[8];
    for (int r = 0; r < 8; r += 2)
    {
        t[r] = __builtin_shufflevector(rows[r], rows[r + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        t[r + 1] = __builtin_shufflevector(rows[r], rows[r + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    for (int r = 0; r < 8; r += 4)
        for (int h = 0; h < 2; ++h)
        {
            u[r + h] = __builtin_shufflevector(t[r + h], t[r + h + 2], 0, 1, 8, 9, 4, 5, 12, 13);
            u[r + h + 2] = __builtin_shufflevector(t[r + h], t[r + h + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        }
    // u[0] holds columns 0 and 4 of rows 0 to 3, u[1] columns 2 and 6,
    // u[2] columns 1 and 5, u[3] columns 3 and 7; u[4] to u[7] the same of
    // rows 4 to 7.
    constexpr int kColumn[4] = { 0, 2, 1, 3 };
    for (int q = 0; q < 4; ++q)
    {
        rows[kColumn[q]] = __builtin_shufflevector(u[q], u[q + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        rows[kColumn[q] + 4] = __builtin_shufflevector(u[q], u[q + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}

// x^e on every lane, for x in [0, 1] and e >= 1, within 2e-7 of std::pow
// (two steps of a float near 1); results below 2^-126 come out as 0. log2
// from the float's exponent and a series on its mantissa, then 2^y from a
// polynomial and the exponent bits.
template <typename F>
inline F powUnit(F x, F e) noexcept
{
    using I = IntOf<F>;
    constexpr float kSqrt2 = 1.4142135f;
    constexpr float kTwoOverLn2 = 2.8853900f;
    constexpr float kLn2 = 0.6931472f;
    I bits = reinterpret_cast<I>(x);
    I exponent = ((bits >> 23) & 0xff) - 127;
    bits = (bits & 0x007fffff) | 0x3f800000;
    F m = reinterpret_cast<F>(bits);
    // Centre the mantissa on 1, in [sqrt(1/2), sqrt(2)), where the series converges fast.
    const I high = m > kSqrt2;
    m = select(high, 0.5f * m, m);
    exponent -= high;   // a true lane is -1
    const F s = (m - 1.0f) / (m + 1.0f);   // log2 m = (2 / ln 2) atanh s
    const F s2 = s * s;
    const F s4 = s2 * s2;
    // Both polynomials are evaluated in pairs (Estrin's scheme): shorter
    // chains of dependent steps than Horner's, and the voice loop waits on them.
    const F series = (1.0f + s2 * 0.33333333f) + s4 * ((0.2f + s2 * 0.14285714f) + s4 * 0.11111111f);
    const F log2m = kTwoOverLn2 * s * series;
    const F y = e * (toFloat(exponent) + log2m);

    // 2^y = 2^n 2^f with n the nearest integer and f in [-0.5, 0.5]; y <= 0 here.
    const I tiny = y < -126.0f;
    const F yc = select(tiny, splat<F>(-126.0f), y);
    const I n = toInt(yc - 0.5f);
    const F f = (yc - toFloat(n)) * kLn2;
    const F f2 = f * f;
    const F f4 = f2 * f2;
    // e^f to the f^7 term.
    const F p = ((1.0f + f) + f2 * (0.5f + f * 1.6666667e-1f))
                + f4 * ((4.1666668e-2f + f * 8.3333338e-3f) + f2 * (1.3888889e-3f + f * 1.9841270e-4f));
    const F scale = reinterpret_cast<F>((n + 127) << 23);
    return select(tiny, splat<F>(0.0f), p * scale);
}
} // namespace zarvo
