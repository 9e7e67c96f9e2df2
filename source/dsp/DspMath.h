#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

// Small shared helpers of the engine and the effects.

namespace zarvo
{
constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;

// The engine's only random generator: reproducible from fixed seeds. Also
// steps a vector of 32-bit unsigned lanes, each a generator of its own.
template <typename U>
inline U xorshift32(U x) noexcept
{
    static_assert(!std::is_signed_v<U>, "the shifts must be logical");
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}
constexpr float kTwoPow31 = 2147483648.0f;   // a generator's output over this, less 1, lies in -1..1

// Magnitudes below this are far under the 24-bit floor (-180 dBFS): an
// effect whose whole state lies below it is cleared, so an idle engine can
// stop computing without cutting anything a listener could hear.
constexpr float kFaint = 1.0e-9f;

// Whether the one-pole step x += (target - x) * coef leaves x where it is: a
// smoother that has arrived, as far as float arithmetic goes.
inline bool settledAt(float x, float target, float coef) noexcept
{
    return x + (target - x) * coef == x;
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
// Written without branches so that loops over it vectorise; also takes a
// vector, lane by lane the same arithmetic.
template <typename T>
inline T softClip(T x) noexcept
{
    const T one = T {} + 1.0f;
    const T x2 = x * x;
    // Rounding lifts the curve one ulp above 1 just inside +-3; keep the bound
    // exact (clampf's comparisons, in its order).
    T curve = x * (x2 + 27.0f) / (9.0f * x2 + 27.0f);
    curve = curve < -1.0f ? -one : (curve > 1.0f ? one : curve);
    return x > 3.0f ? one : (x < -3.0f ? -one : curve);
}

// sin(2 pi phase) for a phase in [0, 1), within 3e-7 of the true sine. Straight
// arithmetic without calls or branches, so loops over it vectorise; also
// takes a vector of phases, lane by lane the same arithmetic.
template <typename T>
inline T sinCycle(T phase) noexcept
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

// tanh x within 4e-7 (relative) of the true one, without the library's
// calls (which cost more than the echo around them): an odd series
// near 0, 1 - 2 / (e^2|x| + 1) beyond, with e^y from the exponent bits and a
// series, and exactly +-1 from 9 on (where tanh rounds to 1 in float).
inline float tanhApprox(float x) noexcept
{
    const float a = std::fabs(x);
    if (a < 0.3125f)
    {
        // To x^11: the first term left out is below 1e-9 here.
        const float z = x * x;
        return x + x * z * (-3.3333333e-1f + z * (1.3333333e-1f + z * (-5.3968254e-2f + z * (2.1869489e-2f + z * -8.8632355e-3f))));
    }
    if (a >= 9.0f)
        return std::copysign(1.0f, x);
    // e^(2a) = 2^n e^f with n the nearest whole number to 2a / ln 2, |f| <= ln 2 / 2.
    constexpr float kTwoOverLn2 = 2.8853900f;
    constexpr float kLn2 = 0.6931472f;
    const float y = a * kTwoOverLn2;
    const int n = static_cast<int>(y + 0.5f);
    const float f = (y - static_cast<float>(n)) * kLn2;
    const float f2 = f * f;
    const float f4 = f2 * f2;
    const float p = ((1.0f + f) + f2 * (0.5f + f * 1.6666667e-1f))
                    + f4 * ((4.1666668e-2f + f * 8.3333338e-3f) + f2 * (1.3888889e-3f + f * 1.9841270e-4f));
    float scale;
    const std::uint32_t bits = static_cast<std::uint32_t>(n + 127) << 23;
    std::memcpy(&scale, &bits, sizeof scale);
    return std::copysign(1.0f - 2.0f / (p * scale + 1.0f), x);
}
} // namespace zarvo
