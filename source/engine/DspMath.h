#pragma once

#include <cstdint>

// Small shared helpers of the engine and the effects.

namespace zarvo
{
constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;

// The engine's only random generator: reproducible from fixed seeds.
inline std::uint32_t xorshift32(std::uint32_t x) noexcept
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

inline float clampf(float x, float lo, float hi) noexcept
{
    return x < lo ? lo : (x > hi ? hi : x);
}

// Saturation with slope 1 at 0 that reaches exactly +-1 at +-3 and stays there.
inline float softClip(float x) noexcept
{
    if (x > 3.0f) return 1.0f;
    if (x < -3.0f) return -1.0f;
    const float x2 = x * x;
    // Rounding lifts the curve one ulp above 1 just inside +-3; keep the bound exact.
    return clampf(x * (x2 + 27.0f) / (9.0f * x2 + 27.0f), -1.0f, 1.0f);
}

} // namespace zarvo
