// Instructions per output sample of the built LV2 bundle, counted by
// callgrind through Debian's lilv as a Linux host runs it: the engine plus
// what the plug-in and its wrapper do around it each block (parameter ports,
// MIDI, the copy out). Run it through bench/instructions.sh.
//
//   zarvo_lv2_instructions [only=TEXT]   only the cases whose name holds TEXT

#include "support/Lv2Host.h"
#include "support/Patches.h"

#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace
{
constexpr int kMeasured = 12000;   // a quarter second, as the engine's window
std::string only;

// The chord, leadIn samples unmeasured (released at once when
// release is set), then kMeasured samples counted in blocks of block.
void measure(const std::string& name, int block, int leadIn, bool release)
{
    if (name.find(only) == std::string::npos)
        return;
    lv2host::World world;
    lv2host::UridMap urids;
    lv2host::Instance instance(world, urids);
    if (instance.instance == nullptr)
    {
        std::fprintf(stderr, "cannot instantiate %s\n", ZARVO_LV2_BUNDLE);
        return;
    }
    for (const int note : patches::kChord)
        instance.midi(0, 0x90, static_cast<std::uint8_t>(note), 102);   // the window's 0.8
    for (int done = 0; done < leadIn; done += block)
    {
        if (release && done == block)
            for (const int note : patches::kChord)
                instance.midi(0, 0x80, static_cast<std::uint8_t>(note), 0);
        instance.run(block);
    }
    CALLGRIND_ZERO_STATS;
    CALLGRIND_START_INSTRUMENTATION;
    for (int done = 0; done < kMeasured; done += block)
        instance.run(block);
    CALLGRIND_STOP_INSTRUMENTATION;
    CALLGRIND_DUMP_STATS_AT(name.c_str());
}
} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "only=", 5) == 0)
            only = argv[i] + 5;
    for (const int block : { 16, 256 })
        measure("LV2: default chord, block " + std::to_string(block), block, 4800, false);
    // Ten seconds after the chord's release: every tail has died away.
    for (const int block : { 16, 256 })
        measure("LV2: idle after the tail, block " + std::to_string(block), block, 480000, true);
    std::printf("%d samples per case\n", kMeasured);
    return 0;
}
