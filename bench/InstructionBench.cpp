// Instructions per output sample of the engine, counted by callgrind: a
// figure that the load of a shared machine does not disturb, so two builds
// can be compared to a percent. Run it through bench/instructions.sh, which
// starts callgrind with collection off and reads one dump per case.
//
// Two sets of cases. The short window: a quarter second after a lead-in, at
// several block sizes. The held chord: 48 52 55 60 64 67 71 74 at velocity
// 100, 48 kHz, blocks of 256, ten seconds from the note-ons, dumped in four
// parts so that the script can report the whole ("held"), the first 0.6 s
// ("attack") and 0.6 s from the first second ("sustained").
//
//   zarvo_instructions [base] [held] [only=TEXT]   "base" runs the copy for
//       every processor; "held" runs only the held set; "only=" the cases
//       whose name holds TEXT

#include "support/Patches.h"
#include "engine/Engine.h"

#include <valgrind/callgrind.h>

#include <cstdint>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#if defined(__x86_64__) || defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace
{
constexpr double kRate = 48000.0;
constexpr int kMeasured = 12000;   // a quarter second

const zarvo::RenderPaths* chosenCopy = nullptr;
std::string only;   // run only the cases whose name holds this

bool wanted(const std::string& name)
{
    return name.find(only) != std::string::npos;
}

// Puts an engine on the chosen copy, sets its patch up and prepares it.
void prepareEngine(zarvo::Engine& engine, const std::function<void(zarvo::Engine&)>& setup, int block)
{
    if (chosenCopy != nullptr)
        engine.paths = chosenCopy;
    setup(engine);
    engine.prepare(kRate, block);
}

// Prepares an engine, plays the chord (one note for a mono patch), renders
// leadIn samples unmeasured, then counts kMeasured samples in blocks of block.
void measure(const std::string& name, const std::function<void(zarvo::Engine&)>& setup, int block, int leadIn,
             bool releaseFirst = false)
{
    if (!wanted(name))
        return;
    zarvo::Engine engine;
    prepareEngine(engine, setup, block);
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

// The default chord as an MPE controller plays it: each note on a channel of
// its own with pressure and slide held, and every channel's bend moving
// block by block, as a finger's vibrato moves it.
void measureExpressive(const std::string& name)
{
    if (!wanted(name))
        return;
    constexpr int kBlock = 256;
    constexpr float kVibratoHz = 5.0f, kVibratoSemitones = 0.3f;
    zarvo::Engine engine;
    prepareEngine(engine, [](zarvo::Engine& e) { e.expression.perNote = true; }, kBlock);
    for (int i = 0; i < 8; ++i)
    {
        engine.expression.channels[i].pressure = 0.5f;
        engine.expression.channels[i].slide = 0.2f;
        engine.noteOn(patches::kChord[i], 0.8f, i);
    }
    std::vector<float> l(kBlock), r(kBlock);
    const auto play = [&](int from, int samples) {
        for (int done = 0; done < samples; done += kBlock)
        {
            const float t = static_cast<float>(from + done) / static_cast<float>(kRate);
            for (int i = 0; i < 8; ++i)
                engine.expression.channels[i].bend = kVibratoSemitones * std::sin(6.2831855f * kVibratoHz * t + static_cast<float>(i));
            engine.process(l.data(), r.data(), kBlock);
        }
    };
    play(0, 4800);
    CALLGRIND_ZERO_STATS;
    CALLGRIND_START_INSTRUMENTATION;
    play(4800, kMeasured);
    CALLGRIND_STOP_INSTRUMENTATION;
    CALLGRIND_DUMP_STATS_AT(name.c_str());
}

// The processor renders with denormals flushed to zero; so is the engine here.
void flushDenormalsToZero()
{
#if defined(__x86_64__) || defined(__SSE__)
    _mm_setcsr(_mm_getcsr() | 0x8040);
#elif defined(__aarch64__)
    std::uint64_t fpcr;
    asm volatile("mrs %0, fpcr" : "=r"(fpcr));
    asm volatile("msr fpcr, %0" : : "r"(fpcr | (std::uint64_t(1) << 24)));
#endif
}

constexpr int kHeldChord[8] = { 48, 52, 55, 60, 64, 67, 71, 74 };
constexpr int kHeldBlock = 256;
// The parts of the ten seconds, in samples from the note-ons, each dumped as
// "NAME|PART"; bench/instructions.sh knows these names and lengths.
constexpr struct
{
    const char* name;
    int end;
} kHeldParts[] = { { "attack", 28800 }, { "gap", 48000 }, { "sustained", 76800 }, { "rest", 480000 } };

void measureHeld(const std::string& name, const std::function<void(zarvo::Engine&)>& setup)
{
    if (!wanted(name))
        return;
    zarvo::Engine engine;
    prepareEngine(engine, setup, kHeldBlock);
    for (const int note : kHeldChord) engine.noteOn(note, 100.0f / 127.0f);
    std::vector<float> l(kHeldBlock), r(kHeldBlock);
    int done = 0;
    for (const auto& part : kHeldParts)
    {
        CALLGRIND_ZERO_STATS;
        CALLGRIND_START_INSTRUMENTATION;
        // Part ends fall on block edges: the processor's blocks do not know them.
        for (; done < part.end; done += kHeldBlock)
            engine.process(l.data(), r.data(), kHeldBlock);
        CALLGRIND_STOP_INSTRUMENTATION;
        // Named first: the request reads the text after its own statement ends.
        const std::string dump = name + "|" + part.name;
        CALLGRIND_DUMP_STATS_AT(dump.c_str());
    }
}

// Seven copies on both oscillators, warps of plus and minus 0.7, FM both
// ways at full, LP24 at resonance 0.85, chorus, echo and reverb.
void applyHeaviest(zarvo::Engine& engine)
{
    patches::applyWorstCase(engine);
    engine.params[zarvo::p::afm] = 1.0f;
    engine.params[zarvo::p::bfm] = 1.0f;
}
} // namespace

int main(int argc, char** argv)
{
    bool heldOnly = false;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "base") == 0)
            chosenCopy = &zarvo::basePaths();
        heldOnly = heldOnly || std::strcmp(argv[i], "held") == 0;
        if (std::strncmp(argv[i], "only=", 5) == 0)
            only = argv[i] + 5;
    }
    zarvo::Bank::get();
    flushDenormalsToZero();

    const auto init = [](zarvo::Engine&) {};
    measureHeld("held: default", init);
    measureHeld("held: worst case", applyHeaviest);
    for (const zarvo::Preset& preset : zarvo::presets())
        measureHeld(std::string("held: ") + preset.name, [&](zarvo::Engine& e) { patches::applyPreset(e, preset); });
    if (heldOnly)
    {
        std::printf("%d samples per case\n", kMeasured);
        return 0;
    }
    for (const int block : { 16, 32, 64, 256, 1024 })
    {
        measure("default chord, block " + std::to_string(block), init, block, 4800);
        measure("worst case, block " + std::to_string(block), patches::applyWorstCase, block, 4800);
    }
    measureExpressive("MPE chord, every note bending, block 256");
    // Ten seconds after the chord's release: every tail has died away.
    measure("idle after the tail", init, 256, 480000, true);
    for (const zarvo::Preset& preset : zarvo::presets())
        measure(std::string("preset ") + preset.name, [&](zarvo::Engine& e) { patches::applyPreset(e, preset); }, 256, 4800);
    std::printf("%d samples per case\n", kMeasured);
    return 0;
}
