// Speed of the engine, reported as real-time factors (audio seconds rendered
// per CPU second on one thread) and build times.

#include "support/Patches.h"
#include "engine/Bank.h"
#include "engine/Engine.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#if defined(__x86_64__) || defined(__SSE__)
#include <xmmintrin.h>
#endif

// Counts the bytes this process asks the heap for, to state what one engine
// instance holds after prepare.
static std::atomic<long long> heapBytes { 0 };

void* operator new(std::size_t size)
{
    heapBytes += static_cast<long long>(size);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

// The processor renders every block with denormals flushed to zero, as hosts
// expect of a plug-in; the engine is measured the same way. Without it,
// decaying tails of the filters and effects run through slow denormal
// arithmetic that no host would see.
void flushDenormalsToZero()
{
#if defined(__x86_64__) || defined(__SSE__)
    _mm_setcsr(_mm_getcsr() | 0x8040);   // flush-to-zero and denormals-are-zero
#elif defined(__aarch64__)
    std::uint64_t fpcr;
    asm volatile("mrs %0, fpcr" : "=r"(fpcr));
    asm volatile("msr fpcr, %0" : : "r"(fpcr | (std::uint64_t(1) << 24)));
#endif
}

void BankBuild(benchmark::State& state)
{
    std::vector<float> samples(zarvo::Bank::kTotalSamples);
    for (auto _ : state)
    {
        zarvo::Bank::synthesise(samples.data());
        benchmark::DoNotOptimize(samples.data());
    }
}
BENCHMARK(BankBuild)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Renders one second per iteration after setting the patch up; the rtf
// counter is audio seconds per CPU second.
template <typename Setup>
void renderSeconds(benchmark::State& state, Setup setup, const int* notes, int numNotes, int block = kBlock,
                   bool releaseFirst = false)
{
    flushDenormalsToZero();
    zarvo::Engine engine;
    setup(engine);
    engine.prepare(kRate, block);
    for (int i = 0; i < numNotes; ++i) engine.noteOn(notes[i], 0.8f);
    std::vector<float> l(static_cast<size_t>(block)), r(static_cast<size_t>(block));
    if (releaseFirst)
    {
        // Ten seconds after the release: every tail has died away.
        for (int i = 0; i < numNotes; ++i) engine.noteOff(notes[i]);
        for (int done = 0; done < 10 * int(kRate); done += block)
            engine.process(l.data(), r.data(), block);
    }
    for (auto _ : state)
        for (int done = 0; done < int(kRate); done += block)
            engine.process(l.data(), r.data(), block);
    state.counters["rtf"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void WorstCase(benchmark::State& state) { renderSeconds(state, patches::applyWorstCase, patches::kChord, 8); }
BENCHMARK(WorstCase)->Unit(benchmark::kMillisecond);

// Hosts play live at 16 to 64 samples a block.
void DefaultChordAtBlock(benchmark::State& state)
{
    renderSeconds(state, [](zarvo::Engine&) {}, patches::kChord, 8, int(state.range(0)));
}
BENCHMARK(DefaultChordAtBlock)->Arg(16)->Arg(32)->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

void WorstCaseAtBlock(benchmark::State& state)
{
    renderSeconds(state, patches::applyWorstCase, patches::kChord, 8, int(state.range(0)));
}
BENCHMARK(WorstCaseAtBlock)->Arg(16)->Arg(32)->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

// An instance with nothing left to play.
void IdleAfterTheTail(benchmark::State& state)
{
    renderSeconds(state, [](zarvo::Engine&) {}, patches::kChord, 8, kBlock, true);
}
BENCHMARK(IdleAfterTheTail)->Unit(benchmark::kMillisecond);

void DefaultPatchSingleVoice(benchmark::State& state)
{
    const int note = 60;
    renderSeconds(state, [](zarvo::Engine&) {}, &note, 1);
}
BENCHMARK(DefaultPatchSingleVoice)->Unit(benchmark::kMillisecond);

void PresetChord(benchmark::State& state)
{
    const auto& preset = zarvo::presets()[size_t(state.range(0))];
    state.SetLabel(preset.name);
    renderSeconds(state, [&](zarvo::Engine& e) { patches::applyPreset(e, preset); }, patches::kChord, 8);
}
BENCHMARK(PresetChord)->DenseRange(0, 34)->Unit(benchmark::kMillisecond);

// What one instance asks the heap for up to the end of prepare: the engine
// itself and its delay lines. The wavetable bank is built once per process
// and shared by every instance, so it is built before counting.
void HeapAfterPrepare(benchmark::State& state)
{
    zarvo::Bank::get();
    for (auto _ : state)
    {
        const long long before = heapBytes;
        auto engine = std::make_unique<zarvo::Engine>();
        engine->prepare(double(state.range(0)), kBlock);
        state.counters["MB"] = double(heapBytes - before) / 1.0e6;
        benchmark::DoNotOptimize(engine.get());
    }
}
BENCHMARK(HeapAfterPrepare)->Arg(48000)->Arg(192000)->Iterations(1);
} // namespace
