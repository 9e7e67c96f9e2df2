#include "dsp/Vectors.h"

namespace zarvo
{
namespace
{
constexpr PowConstants makePowConstants() noexcept
{
    // Chebyshev fits (near minimax) over the ranges used: log2 m as s times
    // a cubic in s^2, and 2^g as 1 plus a sextic's other terms.
    constexpr float kLog2[4] = { 2.88539008f, 0.961798839f, 0.576715186f, 0.431717697f };
    constexpr float kExp2[6] = { 0.693147188f, 0.240226508f, 0.0555035711f, 0.00961808256f, 0.00133908634f, 0.000154531629f };
    PowConstants c {};
    for (int k = 0; k < 8; ++k)
    {
        c.magnitudeMask[k] = 0x7fffffff;
        c.halfRootBits[k] = 0x3f3504f3;   // sqrt(1/2)
        c.mantissaMask[k] = 0x007fffff;
        c.exponentBias[k] = 127;
        c.half[k] = 0.5f;
        c.one[k] = 1.0f;
        for (int i = 0; i < 4; ++i)
            c.log2Series[i][k] = kLog2[i];
        for (int i = 0; i < 6; ++i)
            c.exp2Series[i][k] = kExp2[i];
    }
    return c;
}
} // namespace

const PowConstants kPowConstants = makePowConstants();
} // namespace zarvo
