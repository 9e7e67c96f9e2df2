#include "dsp/Vectors.h"

namespace zarvo
{
namespace
{
constexpr PowConstants makePowConstants() noexcept
{
    constexpr float kAtanh[4] = { 0.33333333f, 0.2f, 0.14285714f, 0.11111111f };
    constexpr float kExp[5] = { 1.6666667e-1f, 4.1666668e-2f, 8.3333338e-3f, 1.3888889e-3f, 1.9841270e-4f };
    PowConstants c {};
    for (int k = 0; k < 8; ++k)
    {
        c.exponentMask[k] = 0xff;
        c.exponentBias[k] = 127;
        c.mantissaMask[k] = 0x007fffff;
        c.mantissaOne[k] = 0x3f800000;
        c.sqrt2[k] = 1.4142135f;
        c.half[k] = 0.5f;
        c.one[k] = 1.0f;
        c.twoOverLn2[k] = 2.8853900f;
        c.ln2[k] = 0.6931472f;
        c.lowestExponent[k] = -126.0f;
        for (int i = 0; i < 4; ++i)
            c.atanhSeries[i][k] = kAtanh[i];
        for (int i = 0; i < 5; ++i)
            c.expSeries[i][k] = kExp[i];
    }
    return c;
}
} // namespace

const PowConstants kPowConstants = makePowConstants();
} // namespace zarvo
