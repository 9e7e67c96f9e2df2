#pragma once

#include "DspMath.h"

#include <cstdint>
#include <cstring>

// Vector types for the hot loops, written with the compilers' vector
// extensions so that one source serves both copies of a loop (see DspMath.h).

namespace zarvo
{
// W lanes at once: eight in the AVX2 copy, four in the one for every x86-64
// (SSE2). GCC and Clang turn these vector types into the target's registers;
// every operation is the IEEE one of the scalar formula, so the result does
// not depend on the width. Every function taking or returning them is forced
// inline: an eight-lane vector passes in different registers with and
// without AVX, so a call between the two copies would garble it.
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
ZARVO_INLINE F splat(float x) noexcept { return F {} + x; }
template <typename I, typename F>
ZARVO_INLINE F select(I mask, F yes, F no) noexcept
{
    return reinterpret_cast<F>((mask & reinterpret_cast<I>(yes)) | (~mask & reinterpret_cast<I>(no)));
}
template <typename F>
ZARVO_INLINE IntOf<F> toInt(F x) noexcept { return __builtin_convertvector(x, IntOf<F>); }   // truncates, as static_cast<int>
template <typename I>
ZARVO_INLINE auto toFloat(I x) noexcept
{
    typedef float F __attribute__((vector_size(sizeof(I))));
    return __builtin_convertvector(x, F);
}
template <typename F>
ZARVO_INLINE F floorSmallV(F x) noexcept
{
    const F whole = toFloat(toInt(x));
    return select(whole > x, whole - 1.0f, whole);
}
template <typename V, typename T>
ZARVO_INLINE V loadV(const T* p) noexcept
{
    V x;
    std::memcpy(&x, p, sizeof x);
    return x;
}
template <typename T, typename V>
ZARVO_INLINE void storeV(T* p, V x) noexcept { std::memcpy(p, &x, sizeof x); }
template <typename I>
ZARVO_INLINE bool any(I mask) noexcept
{
    std::uint64_t parts[sizeof(I) / 8];
    std::memcpy(parts, &mask, sizeof parts);
    std::uint64_t all = 0;
    for (const std::uint64_t part : parts) all |= part;
    return all != 0;
}

} // namespace zarvo
