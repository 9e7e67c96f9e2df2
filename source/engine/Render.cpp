/*
 * Holds tables of function pointers to the same rendering work, one set for every processor and
 * one for AVX2, and picks between them. renderPaths() tries avx2Paths() and falls back to
 * basePaths() when that gives null.
 */
#include "Render.h"

namespace zarvo
{
namespace
{
const RenderPaths kBase { "base", renderVoicePieceBase, stepSharedModulationBase, renderVoicesBase, runEffectsBase, runOutputStageBase,
                          ferrowind::echo::runBase, ferrowind::reverb::runBase, stepLfosAloneBase, ferrowind::reverb::sweepBase };
#ifdef ZARVO_AVX2_COPY
const RenderPaths kAvx2 { "avx2", renderVoicePieceAvx2, stepSharedModulationAvx2, renderVoicesAvx2, runEffectsAvx2, runOutputStageAvx2,
                          ferrowind::echo::runAvx2, ferrowind::reverb::runAvx2, stepLfosAloneAvx2, ferrowind::reverb::sweepAvx2 };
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
    // Initialised on the first call only, so later calls skip the processor check.
    static const RenderPaths& chosen = avx2Paths() != nullptr ? *avx2Paths() : basePaths();
    return chosen;
}
} // namespace zarvo
