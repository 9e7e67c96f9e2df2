#pragma once

#include "processor/MivoProcessor.h"

#include <cmath>
#include <cstdlib>
#include <memory>

// Shared by the fuzz targets: JUCE set up once per process, a fresh prepared
// processor per input, and the output checks every input must pass.
namespace fuzz
{
inline void initialiseJuce()
{
    // Never shut down: libFuzzer exits through exit(), after JUCE's own statics
    // are gone, and a shutdown then would free them a second time.
    static auto* juce = new juce::ScopedJuceInitialiser_GUI();
    (void) juce;
}

inline std::unique_ptr<MivoProcessor> freshProcessor(int blockSize = 256)
{
    auto proc = std::make_unique<MivoProcessor>();
    proc->prepareToPlay(48000.0, blockSize);
    return proc;
}

// Every sample finite and within full scale, or the process stops with a report.
inline void checkOutput(const juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const float v = buffer.getSample(ch, i);
            if (!std::isfinite(v) || std::fabs(v) > 1.0f)
            {
                std::fprintf(stderr, "bad sample %g at channel %d index %d\n", double(v), ch, i);
                std::abort();
            }
        }
}
} // namespace fuzz
