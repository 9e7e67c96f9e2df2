// Speed of the engine, reported as real-time factors (audio seconds rendered
// per CPU second on one thread) and build times.

#include "engine/Bank.h"
#include "engine/Engine.h"

#include <benchmark/benchmark.h>

#include <vector>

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

void DefaultPatchChord(benchmark::State& state) { renderNotes(state, { 48, 52, 55, 59, 60, 64, 67, 71 }); }
void DefaultPatchSingleVoice(benchmark::State& state) { renderNotes(state, { 60 }); }
BENCHMARK(DefaultPatchChord)->Unit(benchmark::kMillisecond);
BENCHMARK(DefaultPatchSingleVoice)->Unit(benchmark::kMillisecond);
} // namespace
