// Speed of the engine, reported as real-time factors (audio seconds rendered
// per CPU second on one thread) and build times.

#include "engine/Bank.h"
#include "engine/Engine.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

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

// Renders one second per iteration; the rtf counter is audio seconds per CPU second.
void renderNotes(benchmark::State& state, std::initializer_list<int> notes)
{
    zarvo::Engine engine;
    engine.prepare(kRate, kBlock);
    for (const int n : notes) engine.noteOn(n, 0.8f);
    std::vector<float> l(kBlock), r(kBlock);
    for (auto _ : state)
        for (int done = 0; done < int(kRate); done += kBlock)
            engine.process(l.data(), r.data(), kBlock);
    state.counters["rtf"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void EffectsAlone(benchmark::State& state)
{
    zarvo::Engine engine;
    engine.params[zarvo::p::chorus] = 0.5f;
    engine.params[zarvo::p::dmix] = 0.5f;
    engine.params[zarvo::p::rmix] = 0.5f;
    engine.prepare(kRate, kBlock);
    std::vector<float> l(kBlock), r(kBlock);
    for (auto _ : state)
        for (int done = 0; done < int(kRate); done += kBlock)
            engine.process(l.data(), r.data(), kBlock);
    state.counters["rtf"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(EffectsAlone)->Unit(benchmark::kMillisecond);

// Heap (plus the object itself) held by one engine after prepare, in bytes.
void EngineMemory(benchmark::State& state)
{
    zarvo::Bank::get();   // shared by every instance; not counted
    const double rate = double(state.range(0));
    long long held = 0;
    for (auto _ : state)
    {
        const long long before = heapBytes.load();
        auto engine = std::make_unique<zarvo::Engine>();
        engine->prepare(rate, kBlock);
        held = heapBytes.load() - before;
    }
    state.counters["bytes"] = double(held);
}
BENCHMARK(EngineMemory)->Arg(48000)->Arg(192000)->Iterations(1);

void DefaultPatchChord(benchmark::State& state) { renderNotes(state, { 48, 52, 55, 59, 60, 64, 67, 71 }); }
void DefaultPatchSingleVoice(benchmark::State& state) { renderNotes(state, { 60 }); }
BENCHMARK(DefaultPatchChord)->Unit(benchmark::kMillisecond);
BENCHMARK(DefaultPatchSingleVoice)->Unit(benchmark::kMillisecond);
} // namespace
