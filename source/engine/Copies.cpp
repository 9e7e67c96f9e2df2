// The render copies (dsp/Isa.h): the render compiled once for every
// processor and, on x86-64, once for processors with AVX2. Each entry is
// flattened, so everything the render calls (SpanRender.h and what it
// includes) is compiled into it for its instruction set. A hot file split in
// two needs no new entry: its header joins the includes below.

#include "SpanRender.h"
#include "dsp/Isa.h"

namespace zarvo
{
namespace
{
ZARVO_BASE_COPY void renderBase(Engine& e, const BlockConstants& b, const ModulationTargets& t, float* l, float* r, int n) noexcept
{
    e.renderAwake<4>(b, t, l, r, n);
}

ZARVO_BASE_COPY void sleepBase(Engine& e, float* l, float* r, int n) noexcept
{
    e.sleepThrough(l, r, n);
}

const RenderPaths kBase { "base", renderBase, sleepBase };

#ifdef ZARVO_AVX2_COPY
ZARVO_AVX2_COPY void renderAvx2(Engine& e, const BlockConstants& b, const ModulationTargets& t, float* l, float* r, int n) noexcept
{
    e.renderAwake<8>(b, t, l, r, n);
}

ZARVO_AVX2_COPY void sleepAvx2(Engine& e, float* l, float* r, int n) noexcept
{
    e.sleepThrough(l, r, n);
}

const RenderPaths kAvx2 { "avx2", renderAvx2, sleepAvx2 };
#endif
} // namespace

const RenderPaths& basePaths() noexcept
{
    return kBase;
}

const RenderPaths* avx2Paths() noexcept
{
#ifdef ZARVO_AVX2_COPY
    __builtin_cpu_init();   // an engine may be made before the runtime's own start-up code has run
    if (__builtin_cpu_supports("avx2"))
        return &kAvx2;
#endif
    return nullptr;
}

const RenderPaths& renderPaths() noexcept
{
    static const RenderPaths& chosen = avx2Paths() != nullptr ? *avx2Paths() : basePaths();
    return chosen;
}
} // namespace zarvo
