#pragma once

#include <vector>

// Measuring rendered audio the way a listener would: level, pitch, spectrum.

namespace zarvo
{
class Engine;
struct RenderPaths;
}

namespace testsupport
{
struct Stereo
{
    std::vector<float> left, right;
};

// Renders numSamples from the engine in blocks of blockSize.
Stereo render(zarvo::Engine& engine, int numSamples, int blockSize = 256);

// The render copies this processor runs: the one for every processor first.
std::vector<const zarvo::RenderPaths*> renderCopies();

float rms(const std::vector<float>& x, int from = 0, int to = -1);

// The energy of got - want against that of want, in dB.
double differenceDb(const std::vector<float>& got, const std::vector<float>& want);
float peak(const std::vector<float>& x, int from = 0, int to = -1);

// Fundamental frequency in Hz by autocorrelation over [from, to).
double estimatePitch(const std::vector<float>& x, double sampleRate, int from = 0, int to = -1,
                     double minHz = 20.0, double maxHz = 5000.0);

// Magnitude of one frequency (Hann-windowed DFT bin) over [from, to).
double magnitudeAt(const std::vector<float>& x, double hz, double sampleRate, int from = 0, int to = -1);

// The frequency of a steady partial near nearHz (within a few per cent),
// from how far its phase turns between the two ends of [from, to): to a
// hundredth of a cent for a second of steady tone.
double preciseFrequency(const std::vector<float>& x, double sampleRate, double nearHz, int from = 0, int to = -1);

bool allFinite(const std::vector<float>& x);

// Flushes denormals to zero while it lives, as the processor renders every
// block: tails then reach exact zeros.
class FlushToZero
{
public:
    FlushToZero() noexcept;
    ~FlushToZero();
    FlushToZero(const FlushToZero&) = delete;
    FlushToZero& operator=(const FlushToZero&) = delete;

private:
    unsigned long long saved = 0;
};

// Magnitude spectrum of a power-of-two window starting at `from`, with a
// Blackman-Harris window (side lobes below -92 dB). Bin k is k * sampleRate / n Hz.
std::vector<double> spectrum(const std::vector<float>& x, int from, int n);

// Largest spectral peak that is not within `guardBins` of a multiple of
// `fundamentalHz`, in dB relative to the peak at the fundamental.
double worstInharmonicDb(const std::vector<float>& x, int from, int n, double fundamentalHz, double sampleRate,
                         int guardBins = 6);
} // namespace testsupport
