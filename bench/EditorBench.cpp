// Time to build the editor and to paint it once at its default size.

#include "editor/MivoEditor.h"

#include <benchmark/benchmark.h>

namespace
{
void EditorConstruct(benchmark::State& state)
{
    MivoProcessor processor;
    for (auto _ : state)
    {
        MivoEditor editor(processor);
        benchmark::DoNotOptimize(&editor);
    }
}
BENCHMARK(EditorConstruct)->Unit(benchmark::kMillisecond);

void EditorPaint(benchmark::State& state)
{
    MivoProcessor processor;
    MivoEditor editor(processor);
    editor.timerCallback();
    juce::Image image(juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
    for (auto _ : state)
    {
        juce::Graphics g(image);
        editor.paintEntireComponent(g, true);
    }
}
BENCHMARK(EditorPaint)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
