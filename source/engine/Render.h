#pragma once

// The table of the render copies (dsp/Isa.h): the engine holds one, picked
// once when it is made, and renders every sample through its two entries.

namespace zarvo
{
class Engine;
struct BlockConstants;
struct ModulationTargets;

struct RenderPaths
{
    const char* name;   // "base" or "avx2"
    // Everything an awake process() call renders once its constants are
    // made: the spans of voices and effects, the check for sleep at each
    // span's end, and the output stage.
    void (*render)(Engine&, const BlockConstants&, const ModulationTargets&, float* left, float* right, int numSamples) noexcept;
    // A sleeping engine's silence, stepping the modulation it still moves.
    void (*sleep)(Engine&, float* left, float* right, int numSamples) noexcept;
};

const RenderPaths& basePaths() noexcept;    // runs on every processor
const RenderPaths* avx2Paths() noexcept;    // null where not built or this processor lacks AVX2
const RenderPaths& renderPaths() noexcept;  // the fastest this processor runs
} // namespace zarvo
