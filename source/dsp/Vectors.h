#pragma once

#include "dsp/DspMath.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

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
// select in code that knows a width W of the render copy it is compiled
// into (Isa.h): 8 only in the AVX2 copy, whose select is then one blend on
// the mask's sign bits where the and-or takes three; SSE2 has no blend. A
// comparison's lanes are all ones or all zeros, so both choose alike.
template <int W, typename I, typename F>
inline F selectIn(I mask, F yes, F no) noexcept
{
    if constexpr (W == 8)
        return mask < 0 ? yes : no;
    else
        return select(mask, yes, no);
}

// AVX forms for the copy of width 8, in helpers of their own: an AVX
// intrinsic cannot be inlined into code built without AVX, while a helper
// built for AVX is compiled into the AVX2 entry, which flattens everything
// it calls. GCC allows the call in shared code that only that entry runs;
// Clang refuses any call that passes an eight-lane vector from code built
// without AVX, so under Clang (the sanitizer builds) the plain forms serve.
#if defined(__SSE2__) && !defined(__clang__)
#define ZARVO_AVX_HELPERS 1
__attribute__((target("avx"))) inline Vectors<8>::F minAvx(Vectors<8>::F x, Vectors<8>::F bound) noexcept
{
    return reinterpret_cast<Vectors<8>::F>(_mm256_min_ps(reinterpret_cast<__m256>(x), reinterpret_cast<__m256>(bound)));
}
__attribute__((target("avx"))) inline int signBitsAvx(Vectors<8>::I mask) noexcept
{
    return _mm256_movemask_ps(reinterpret_cast<__m256>(mask));
}
#endif

// x < bound ? x : bound on every lane, in code that knows the width W of its
// render copy: on x86 one minps, which gives exactly that (the second
// operand where a lane compares false), where GCC, keeping to IEEE rules,
// builds the ternary from a compare and a blend (two instructions with
// AVX2, four without).
template <int W, typename F>
inline F minIn(F x, F bound) noexcept
{
#if defined(__SSE2__)
    if constexpr (sizeof(F) == 16)
        return reinterpret_cast<F>(_mm_min_ps(reinterpret_cast<__m128>(x), reinterpret_cast<__m128>(bound)));
    else
#endif
#if defined(ZARVO_AVX_HELPERS)
    if constexpr (sizeof(F) == 32 && W == 8)
        return minAvx(x, bound);
    else
#endif
        return x < bound ? x : bound;
}
// Comparisons for code that knows a width W of the render copy it is
// compiled into (as selectIn). Where the target has no 256-bit registers,
// GCC 12 compares a vector of 32 bytes lane by lane in general registers,
// some twenty instructions a comparison; the copy of width 4 (SSE2, or
// NEON) compares such a vector's two halves instead, lane for lane the same.
template <int W, typename V, typename Compare>
inline IntOf<V> compareIn(V a, V b, Compare compare) noexcept
{
    if constexpr (W == 4 && sizeof(V) == 32)
    {
        using H = std::conditional_t<std::is_same_v<std::remove_cv_t<std::remove_reference_t<decltype(a[0])>>, float>,
                                     Vectors<4>::F, Vectors<4>::I>;
        H x[2], y[2];
        std::memcpy(x, &a, sizeof x);
        std::memcpy(y, &b, sizeof y);
        const Vectors<4>::I halves[2] = { compare(x[0], y[0]), compare(x[1], y[1]) };
        IntOf<V> out;
        std::memcpy(&out, halves, sizeof out);
        return out;
    }
    else
        return compare(a, b);
}
// fn (one of the lane-by-lane helpers that take any vector, such as
// sinCycle) on a vector of 32 bytes: whole, or in the copy of width 4 half by
// half, where its comparisons would otherwise go lane by lane (compareIn).
template <int W, typename V, typename Fn>
inline V byHalvesIn(V x, Fn fn) noexcept
{
    if constexpr (W == 4 && sizeof(V) == 32)
    {
        Vectors<4>::F halves[2];
        static_assert(std::is_same_v<std::remove_cv_t<std::remove_reference_t<decltype(x[0])>>, float>, "float lanes");
        std::memcpy(halves, &x, sizeof halves);
        halves[0] = fn(halves[0]);
        halves[1] = fn(halves[1]);
        V out;
        std::memcpy(&out, halves, sizeof out);
        return out;
    }
    else
        return fn(x);
}
template <int W, typename V>
inline IntOf<V> lessIn(V a, V b) noexcept { return compareIn<W>(a, b, [](auto x, auto y) { return x < y; }); }
template <int W, typename V>
inline IntOf<V> lessEqualIn(V a, V b) noexcept { return compareIn<W>(a, b, [](auto x, auto y) { return x <= y; }); }
template <int W, typename V>
inline IntOf<V> equalIn(V a, V b) noexcept { return compareIn<W>(a, b, [](auto x, auto y) { return x == y; }); }
template <int W, typename V>
inline IntOf<V> notEqualIn(V a, V b) noexcept { return compareIn<W>(a, b, [](auto x, auto y) { return x != y; }); }
template <typename F>
inline IntOf<F> toInt(F x) noexcept { return __builtin_convertvector(x, IntOf<F>); }   // truncates, as static_cast<int>
template <typename I>
inline auto toFloat(I x) noexcept
{
    typedef float F __attribute__((vector_size(sizeof(I))));
    return __builtin_convertvector(x, F);
}
template <int W, typename F>
inline F floorSmallV(F x) noexcept
{
    const F whole = toFloat(toInt(x));
    return selectIn<W>(whole > x, whole - 1.0f, whole);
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

// Whether any lane of a comparison's mask is set. On x86 the halves of a
// wider mask are or-ed into one of four lanes and its sign bits read at once
// (two to four instructions in either copy, where testing the mask as 64-bit
// words took seven in the AVX2 copy).
template <typename I>
inline bool any(I mask) noexcept
{
#if defined(__SSE2__)
    if constexpr (sizeof(I) == 32)
        return any(__builtin_shufflevector(mask, mask, 0, 1, 2, 3) | __builtin_shufflevector(mask, mask, 4, 5, 6, 7));
    else if constexpr (sizeof(I) == 16)
        return _mm_movemask_ps(reinterpret_cast<__m128>(mask)) != 0;
    else
#endif
    {
        std::uint64_t parts[sizeof(I) / 8];
        std::memcpy(parts, &mask, sizeof parts);
        std::uint64_t all = 0;
        for (const std::uint64_t part : parts) all |= part;
        return all != 0;
    }
}

// any in code that knows the width W of its render copy: in the copy of
// width 8 an eight-lane mask's sign bits are read at once (two instructions
// where any takes four).
template <int W, typename I>
inline bool anyIn(I mask) noexcept
{
#if defined(ZARVO_AVX_HELPERS)
    if constexpr (W == 8 && sizeof(I) == 32)
        return signBitsAvx(reinterpret_cast<Vectors<8>::I>(mask)) != 0;
    else
#endif
        return any(mask);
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

// powUnit's constants, eight of each, defined in Vectors.cpp where the render
// copies cannot see their values. GCC builds a vector of one integer it knows
// from a general register (three instructions) and one of a float by a
// broadcast, and in a loop short of registers it does so again at every use;
// a vector it knows only as memory it reads as an operand where it is used.
struct PowConstants
{
    std::int32_t magnitudeMask[8], halfRootBits[8], mantissaMask[8], exponentBias[8];
    float half[8], one[8];
    float log2Series[4][8];   // log2 m = s (c0 + c1 s^2 + c2 s^4 + c3 s^6), s = (m - 1) / (m + 1)
    float exp2Series[6][8];   // 2^g = 1 + q0 g + ... + q5 g^6 for g in [-0.5, 0.5]
};
extern const PowConstants kPowConstants;

// x^e on every lane, for x in [0, 1] and e in [1, 4], within 2e-7 of
// std::pow (two steps of a float near 1); 0^e and 1^e are exact, and results
// below about 2^-126 come out as 0. log2 from the float's exponent and a
// series on its mantissa, then 2^y from a polynomial and the exponent bits.
// W: the width of the render copy it is compiled into.
template <int W, typename F>
inline F powUnit(F x, F e) noexcept
{
    using I = IntOf<F>;
    const PowConstants& c = kPowConstants;
    const auto k = [](const float (&eight)[8]) { return loadV<F>(eight); };
    const auto ki = [](const std::int32_t (&eight)[8]) { return loadV<I>(eight); };
    const F one = k(c.one);
    // x = 2^exponent m with m in [sqrt(1/2), sqrt(2)), where the series
    // converges fast: in the bits of x less those of sqrt(1/2), the exponent
    // field counts the octaves from sqrt(1/2), and the mantissa field put
    // back on sqrt(1/2)'s bits is m. The sign is cleared first, so that a -0
    // cannot borrow from the exponent.
    const I halfRoot = ki(c.halfRootBits);
    const I fromHalfRoot = (reinterpret_cast<I>(x) & ki(c.magnitudeMask)) - halfRoot;
    const I exponent = fromHalfRoot >> 23;
    const F m = reinterpret_cast<F>((fromHalfRoot & ki(c.mantissaMask)) + halfRoot);
    const F s = (m - one) / (m + one);   // log2 m = (2 / ln 2) atanh s
    const F s2 = s * s;
    const F s4 = s2 * s2;
    // Both polynomials are evaluated in pairs (Estrin's scheme): shorter
    // chains of dependent steps than Horner's, and the voice loop waits on them.
    const auto& a = c.log2Series;
    const F log2m = s * ((k(a[0]) + s2 * k(a[1])) + s4 * (k(a[2]) + s2 * k(a[3])));
    const F y = e * (toFloat(exponent) + log2m);

    // 2^y = 2^n 2^g with n the nearest integer and g in [-0.5, 0.5]; y <= 0 here.
    const I n = toInt(y - k(c.half));
    const F g = y - toFloat(n);
    const F g2 = g * g;
    const F g4 = g2 * g2;
    const auto& q = c.exp2Series;
    const F p = ((one + g * k(q[0])) + g2 * (k(q[1]) + g * k(q[2]))) + g4 * ((k(q[3]) + g * k(q[4])) + g2 * k(q[5]));
    // An exponent below the normal range would wrap its bits: its scale is 0.
    const I biased = n + ki(c.exponentBias);
    const I kept = biased > 0 ? biased : I {};
    return p * reinterpret_cast<F>(kept << 23);
}
} // namespace zarvo
