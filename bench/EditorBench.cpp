// Time to build the editor, to paint it once at its default size, and to
// build the preset menu over a folder of 1,000 user presets.

#include "editor/MivoEditor.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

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

// What opening the preset menu costs before it is drawn: the folder read
// and the menu built.
void PresetMenuOfAThousand(benchmark::State& state)
{
    const juce::TemporaryFile data;
    ::setenv("XDG_DATA_HOME", data.getFile().getFullPathName().toRawUTF8(), 1);
    MivoProcessor processor;
    processor.userPresets.folder().createDirectory();
    for (int i = 0; i < 1000; ++i)
        processor.saveUserPreset("Sound " + juce::String(i));
    MivoEditor editor(processor);
    for (auto _ : state)
    {
        auto menu = editor.buildPresetMenu();
        benchmark::DoNotOptimize(menu.getNumItems());
    }
    data.getFile().deleteRecursively();
}
BENCHMARK(PresetMenuOfAThousand)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
