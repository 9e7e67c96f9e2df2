#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

// Small shared helpers of the engine and the effects.

// The hot loops are compiled twice on x86-64: for every processor (SSE2) and
// for processors with AVX2, picked at run time. The wide build enables no
// FMA, so both give the same samples bit for bit. ZARVO_WIDE marks the wide
// copy of a function; ZARVO_INLINE a body or helper that both copies must
// compile into themselves, even in unoptimised and sanitizer builds;
// ZARVO_INLINE_LAMBDA the same for a lambda.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZARVO_WIDE __attribute__((target("avx2")))
#define ZARVO_INLINE __attribute__((always_inline)) inline
#define ZARVO_INLINE_LAMBDA __attribute__((always_inline))
#else
#define ZARVO_WIDE
#define ZARVO_INLINE inline
#define ZARVO_INLINE_LAMBDA
#endif

namespace zarvo
{
constexpr float kPi = 3.1415927f;

// Whether this processor runs the wide copies.
inline bool wideVectorsAvailable() noexcept
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}
constexpr float kTwoPi = 6.2831855f;

// The engine's only random generator: reproducible from fixed seeds. Also
// steps a vector of 32-bit unsigned lanes, each a generator of its own.
template <typename U>
ZARVO_INLINE U xorshift32(U x) noexcept
{
    static_assert(!std::is_signed_v<U>, "the shifts must be logical");
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

inline float clampf(float x, float lo, float hi) noexcept
{
    return x < lo ? lo : (x > hi ? hi : x);
}

// floor(x) for |x| < 2^31, in a form that vectorises (std::floor needs SSE4.1).
inline float floorSmall(float x) noexcept
{
    const float whole = static_cast<float>(static_cast<int>(x));
    return whole > x ? whole - 1.0f : whole;
}

// Saturation with slope 1 at 0 that reaches exactly +-1 at +-3 and stays there.
// Written without branches so that loops over it vectorise.
inline float softClip(float x) noexcept
{
    const float x2 = x * x;
    // Rounding lifts the curve one ulp above 1 just inside +-3; keep the bound exact.
    const float curve = clampf(x * (x2 + 27.0f) / (9.0f * x2 + 27.0f), -1.0f, 1.0f);
    return x > 3.0f ? 1.0f : (x < -3.0f ? -1.0f : curve);
}

// sin(2 pi phase) for a phase in [0, 1), within 3e-7 of the true sine. Straight
// arithmetic without calls or branches, so loops over it vectorise; also
// takes a vector of phases, lane by lane the same arithmetic.
template <typename T>
ZARVO_INLINE T sinCycle(T phase) noexcept
{
    // Fold onto [-0.25, 0.25] of a cycle, where an odd polynomial holds.
    T x = 0.5f - phase;                       // sin(2 pi phase) = sin(2 pi x)
    x = x > 0.25f ? 0.5f - x : x;
    x = x < -0.25f ? -0.5f - x : x;
    const T t = kTwoPi * x;
    const T t2 = t * t;
    // Taylor terms to t^11: the first one left out is below 6e-8 at pi/2.
    return t * (1.0f + t2 * (-1.6666667e-1f + t2 * (8.3333333e-3f + t2 * (-1.9841270e-4f + t2 * (2.7557319e-6f + t2 * -2.5052108e-8f)))));
}

// x^e for x in [0, 1] and e >= 1, within 2e-7 of std::pow (two steps of a
// float near 1); results below 2^-126 come out as 0. Like sinCycle, it
// vectorises: log2 from the float's exponent and a series on its mantissa,
// then 2^y from a polynomial and the exponent bits.
inline float powUnit(float x, float e) noexcept
{
    constexpr float kSqrt2 = 1.4142135f;
    constexpr float kTwoOverLn2 = 2.8853900f;
    constexpr float kLn2 = 0.6931472f;
    std::int32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    std::int32_t exponent = ((bits >> 23) & 0xff) - 127;
    bits = (bits & 0x007fffff) | 0x3f800000;
    float m;
    std::memcpy(&m, &bits, sizeof m);
    // Centre the mantissa on 1, in [sqrt(1/2), sqrt(2)), where the series converges fast.
    const bool high = m > kSqrt2;
    m = high ? 0.5f * m : m;
    exponent = high ? exponent + 1 : exponent;
    const float s = (m - 1.0f) / (m + 1.0f);   // log2 m = (2 / ln 2) atanh s
    const float s2 = s * s;
    const float s4 = s2 * s2;
    // Both polynomials are evaluated in pairs (Estrin's scheme): shorter
    // chains of dependent steps than Horner's, and the voice loop waits on them.
    const float series = (1.0f + s2 * 0.33333333f) + s4 * ((0.2f + s2 * 0.14285714f) + s4 * 0.11111111f);
    const float log2m = kTwoOverLn2 * s * series;
    const float y = e * (static_cast<float>(exponent) + log2m);

    // 2^y = 2^n 2^f with n the nearest integer and f in [-0.5, 0.5]; y <= 0 here.
    const float yc = y < -126.0f ? -126.0f : y;
    const std::int32_t n = static_cast<std::int32_t>(yc - 0.5f);
    const float f = (yc - static_cast<float>(n)) * kLn2;
    const float f2 = f * f;
    const float f4 = f2 * f2;
    // e^f to the f^7 term.
    const float p = ((1.0f + f) + f2 * (0.5f + f * 1.6666667e-1f))
                    + f4 * ((4.1666668e-2f + f * 8.3333338e-3f) + f2 * (1.3888889e-3f + f * 1.9841270e-4f));
    const std::int32_t scaleBits = (n + 127) << 23;
    float scale;
    std::memcpy(&scale, &scaleBits, sizeof scale);
    return y < -126.0f ? 0.0f : p * scale;
}

} // namespace zarvo
