// Instructions per output sample of the engine, counted by callgrind: a
// figure that the load of a shared machine does not disturb, so two builds
// can be compared to a percent. Run it through bench/instructions.sh, which
// starts callgrind with collection off and reads one dump per case.
//
//   zarvo_instructions [base]   "base" runs the copy for every processor

#include "support/Patches.h"
#include "engine/Engine.h"

#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kMeasured = 12000;   // a quarter second

const zarvo::RenderPaths* chosenCopy = nullptr;

// Prepares an engine, plays the chord (one note for a mono patch), renders
// leadIn samples unmeasured, then counts kMeasured samples in blocks of block.
void measure(const std::string& name, const std::function<void(zarvo::Engine&)>& setup, int block, int leadIn,
             bool releaseFirst = false)
{
    zarvo::Engine engine;
    if (chosenCopy != nullptr)
        engine.paths = chosenCopy;
    setup(engine);
    engine.prepare(kRate, block);
    const int notes = engine.params[zarvo::p::vmode] >= 1.0f ? 1 : 8;
    for (int i = 0; i < notes; ++i) engine.noteOn(patches::kChord[i], 0.8f);
    std::vector<float> l(static_cast<size_t>(block)), r(static_cast<size_t>(block));
    for (int done = 0; done < leadIn; done += block)
    {
        if (releaseFirst && done == 0)
            for (int i = 0; i < notes; ++i) engine.noteOff(patches::kChord[i]);
        engine.process(l.data(), r.data(), block);
    }
    CALLGRIND_ZERO_STATS;
    CALLGRIND_START_INSTRUMENTATION;
    for (int done = 0; done < kMeasured; done += block)
        engine.process(l.data(), r.data(), block);
    CALLGRIND_STOP_INSTRUMENTATION;
    CALLGRIND_DUMP_STATS_AT(name.c_str());
}
} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "base") == 0)
        chosenCopy = &zarvo::basePaths();
    zarvo::Bank::get();

    const auto init = [](zarvo::Engine&) {};
    for (const int block : { 16, 32, 64, 256, 1024 })
    {
        measure("default chord, block " + std::to_string(block), init, block, 4800);
        measure("worst case, block " + std::to_string(block), patches::applyWorstCase, block, 4800);
    }
    // Ten seconds after the chord's release: every tail has died away.
    measure("idle after the tail", init, 256, 480000, true);
    for (const zarvo::Preset& preset : zarvo::presets())
        measure(std::string("preset ") + preset.name, [&](zarvo::Engine& e) { patches::applyPreset(e, preset); }, 256, 4800);
    std::printf("%d samples per case\n", kMeasured);
    return 0;
}
