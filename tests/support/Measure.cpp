/*
 * Renders audio out of an engine into plain float vectors and reduces it to single figures such as
 * level, pitch, magnitude and inharmonic residue. The measuring functions keep no state between
 * calls; those that take a range treat it as half-open and resolve its end through endOf. The
 * phase and magnitude measurements share one windowed single-frequency DFT, binAt, while
 * worstInharmonicDb searches the full FFT that spectrum returns. FlushToZero stands apart from
 * these: it changes the calling thread's floating-point mode while it lives.
 */
#include "Measure.h"

#if defined(__x86_64__) || defined(__SSE__)
#include <xmmintrin.h>
#endif
#include <cstdint>

#include "engine/Engine.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace testsupport
{
namespace
{
// A negative end means the whole vector and an end past it is cut back; `from` is not checked
// here.
int endOf(const std::vector<float>& x, int to)
{
    return to < 0 ? static_cast<int>(x.size()) : std::min(to, static_cast<int>(x.size()));
}
} // namespace

std::vector<const zarvo::RenderPaths*> renderCopies()
{
    std::vector<const zarvo::RenderPaths*> copies { &zarvo::basePaths() };
    // A null pointer means this processor has no such copy, so the list then holds the base one
    // alone.
    if (const zarvo::RenderPaths* avx2 = zarvo::avx2Paths())
        copies.push_back(avx2);
    return copies;
}

Stereo render(zarvo::Engine& engine, int numSamples, int blockSize)
{
    Stereo out;
    out.left.resize(static_cast<size_t>(numSamples));
    out.right.resize(static_cast<size_t>(numSamples));
    for (int done = 0; done < numSamples; done += blockSize)
    {
        // The last block may be short: 600 samples in blocks of 256 render as 256, 256 and 88.
        // blockSize must be positive or the loop would not advance.
        const int n = std::min(blockSize, numSamples - done);
        engine.process(out.left.data() + done, out.right.data() + done, n);
    }
    return out;
}

// got must be at least as long as want, whose length sets the loop, and want must hold some energy
// because it is the divisor.
double differenceDb(const std::vector<float>& got, const std::vector<float>& want)
{
    double error = 0.0, signal = 0.0;
    for (size_t i = 0; i < want.size(); ++i)
    {
        error += double(got[i] - want[i]) * (got[i] - want[i]);
        signal += double(want[i]) * want[i];
    }
    // The small term keeps the logarithm finite: identical signals give -300 dB. An error a tenth
    // of the signal's amplitude has a hundredth of its energy and gives -20 dB.
    return 10.0 * std::log10(error / signal + 1e-30);
}

float rms(const std::vector<float>& x, int from, int to)
{
    to = endOf(x, to);
    double sum = 0.0;
    for (int i = from; i < to; ++i)
        sum += double(x[size_t(i)]) * x[size_t(i)];
    // An empty range has no mean and counts as silence.
    return to > from ? float(std::sqrt(sum / (to - from))) : 0.0f;
}

float peak(const std::vector<float>& x, int from, int to)
{
    to = endOf(x, to);
    float p = 0.0f;
    for (int i = from; i < to; ++i)
        p = std::max(p, std::fabs(x[size_t(i)]));
    return p;
}

// Correlates the range with itself at each candidate lag, takes the first strong peak as the
// period and refines it between whole samples.
double estimatePitch(const std::vector<float>& x, double sampleRate, int from, int to, double minHz, double maxHz)
{
    to = endOf(x, to);
    const int n = to - from;
    // At 48000 Hz the limits 5000 and 20 Hz give lags 9 to 2400. The floor of 2 keeps lag - 1
    // above zero, and n / 2 leaves at least half the range overlapping.
    const int minLag = std::max(2, int(sampleRate / maxHz));
    const int maxLag = std::min(n / 2, int(sampleRate / minHz));
    std::vector<double> r(size_t(maxLag + 2), 0.0);
    // One lag beyond each limit is computed too, because the peak test and the parabola below read
    // both neighbours.
    for (int lag = minLag - 1; lag <= maxLag + 1; ++lag)
    {
        double sum = 0.0, e0 = 0.0, e1 = 0.0;
        for (int i = from; i + lag < to; ++i)
        {
            sum += double(x[size_t(i)]) * x[size_t(i + lag)];
            e0 += double(x[size_t(i)]) * x[size_t(i)];
            e1 += double(x[size_t(i + lag)]) * x[size_t(i + lag)];
        }
        // Dividing by the energy of both stretches keeps a decaying note, or the shorter overlap
        // at long lags, from lowering the score by level alone.
        r[size_t(lag)] = sum / std::sqrt(e0 * e1 + 1e-30);
    }
    // The first lag whose correlation is close to the best one: the period,
    // not a multiple of it.
    double best = 0.0;
    for (int lag = minLag; lag <= maxLag; ++lag)
        best = std::max(best, r[size_t(lag)]);
    // Stands if no lag qualifies as a peak.
    int chosen = minLag;
    for (int lag = minLag; lag <= maxLag; ++lag)
        if (r[size_t(lag)] >= 0.9 * best && r[size_t(lag)] >= r[size_t(lag - 1)] && r[size_t(lag)] >= r[size_t(lag + 1)])
        {
            chosen = lag;
            break;
        }
    const double a = r[size_t(chosen - 1)], b = r[size_t(chosen)], c = r[size_t(chosen + 1)];
    const double denom = a - 2.0 * b + c;
    // Vertex of the parabola through the three points, in samples from the middle one. With a =
    // 0.8, b = 1.0 and c = 0.9 the shift is 0.5 * -0.1 / -0.3 = 0.17, towards the higher
    // neighbour.
    const double shift = denom != 0.0 ? 0.5 * (a - c) / denom : 0.0;
    return sampleRate / (chosen + shift);
}

namespace
{
// The Hann-windowed DFT of [from, from + n) at one frequency, its phase
// taken at sample `from`.
std::complex<double> binAt(const std::vector<float>& x, double hz, double sampleRate, int from, int n, double& wsum)
{
    const double pi = 3.14159265358979323846;
    double re = 0.0, im = 0.0;
    wsum = 0.0;
    for (int i = 0; i < n; ++i)
    {
        // The window falls to zero at both ends, which needs n of at least 2.
        const double w = 0.5 - 0.5 * std::cos(2.0 * pi * i / (n - 1));
        const double ph = 2.0 * pi * hz * i / sampleRate;
        re += w * x[size_t(from + i)] * std::cos(ph);
        im -= w * x[size_t(from + i)] * std::sin(ph);
        wsum += w;
    }
    return { re, im };
}
} // namespace

double magnitudeAt(const std::vector<float>& x, double hz, double sampleRate, int from, int to)
{
    to = endOf(x, to);
    double wsum = 0.0;
    // A real sine splits evenly between positive and negative frequency, hence the 2; dividing by
    // the window's sum makes a sine of amplitude 0.5 read about 0.5.
    return 2.0 * std::abs(binAt(x, hz, sampleRate, from, to - from, wsum)) / wsum;
}

double preciseFrequency(const std::vector<float>& x, double sampleRate, double nearHz, int from, int to)
{
    to = endOf(x, to);
    const double pi = 3.14159265358979323846;
    // The first pass reads up to from + 2048 + 8192, so the vector must reach 10240 samples past
    // `from`, and the range must be longer than one window for the second distance to be positive.
    constexpr int kWindow = 8192;
    double hz = nearHz, wsum = 0.0;
    // A short distance first, whose phase cannot wrap for a guess a few
    // per cent out, then the whole span for the precision.
    for (const int distance : { 2048, to - from - kWindow })
    {
        // Both windows are probed at the same hz, so the phase offset caused by a slightly wrong
        // guess is the same in each and cancels in the difference.
        const auto first = binAt(x, hz, sampleRate, from, kWindow, wsum);
        const auto second = binAt(x, hz, sampleRate, from + distance, kWindow, wsum);
        const double expected = 2.0 * pi * hz * distance / sampleRate;
        const double measured = std::arg(second) - std::arg(first);
        // Adds the whole turns that the measured angle cannot show. For 440 Hz at 48000 Hz over
        // 2048 samples, 18.77 turns are expected; a measured 0.70 becomes 18.70, or 438.3 Hz. The
        // guess must be within half a turn, here 11.7 Hz.
        const double turn = measured + 2.0 * pi * std::round((expected - measured) / (2.0 * pi));
        hz = turn * sampleRate / (2.0 * pi * distance);
    }
    return hz;
}

bool allFinite(const std::vector<float>& x)
{
    return std::all_of(x.begin(), x.end(), [](float v) { return std::isfinite(v); });
}

// An in-place radix-2 FFT. Magnitudes are not scaled by n or the window, so they serve for
// comparison with one another.
std::vector<double> spectrum(const std::vector<float>& x, int from, int n)
{
    const double pi = 3.14159265358979323846;
    std::vector<std::complex<double>> a(size_t(n), 0.0);
    for (int i = 0; i < n; ++i)
    {
        const double t = 2.0 * pi * i / (n - 1);
        const double w = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
        a[size_t(i)] = w * x[size_t(from + i)];
    }
    // Puts the input in bit-reversed order, which the butterflies need. j counts with its carry
    // running downwards: for n = 8 it goes 0, 4, 2, 6, 1, 5, 3, 7. Testing i < j swaps each pair
    // once.
    for (int i = 0, j = 0; i < n; ++i)
    {
        if (i < j) std::swap(a[size_t(i)], a[size_t(j)]);
        int bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j |= bit;
    }
    // Each pass joins pairs of half-length transforms into one of length len.
    for (int len = 2; len <= n; len <<= 1)
    {
        const std::complex<double> step = std::polar(1.0, -2.0 * pi / len);
        for (int start = 0; start < n; start += len)
        {
            std::complex<double> w = 1.0;
            for (int k = 0; k < len / 2; ++k, w *= step)
            {
                const auto t = a[size_t(start + k + len / 2)] * w;
                a[size_t(start + k + len / 2)] = a[size_t(start + k)] - t;
                a[size_t(start + k)] += t;
            }
        }
    }
    // The upper half mirrors this one for real input; the bin at exactly half the sample rate is
    // left out.
    std::vector<double> mag(size_t(n / 2));
    for (int k = 0; k < n / 2; ++k)
        mag[size_t(k)] = std::abs(a[size_t(k)]);
    return mag;
}

double worstInharmonicDb(const std::vector<float>& x, int from, int n, double f0, double sampleRate, int guardBins)
{
    const auto mag = spectrum(x, from, n);
    const double binHz = sampleRate / n;
    double fundamental = 0.0;
    // With n = 8192 at 48000 Hz a bin is 5.86 Hz wide, so 440 Hz falls in bin 75 and a guard of 6
    // searches bins 69 to 81. That range must stay below n / 2.
    const int f0Bin = int(std::lround(f0 / binHz));
    for (int k = std::max(1, f0Bin - guardBins); k <= f0Bin + guardBins; ++k)
        fundamental = std::max(fundamental, mag[size_t(k)]);

    double worst = 0.0;
    for (int k = guardBins; k < n / 2; ++k)
    {
        const double hz = k * binHz;
        // Zero counts as a multiple, so DC and its leakage are skipped as well. f0 must be well
        // over two guards wide, or no bins are left between harmonics.
        const double nearestHarmonic = std::round(hz / f0) * f0;
        if (std::fabs(hz - nearestHarmonic) <= guardBins * binHz)
            continue;
        worst = std::max(worst, mag[size_t(k)]);
    }
    return 20.0 * std::log10(worst / fundamental + 1e-30);
}
// The mode belongs to the current thread, so the object must be destroyed on the thread that made
// it. On other processors it does nothing.
FlushToZero::FlushToZero() noexcept
{
#if defined(__x86_64__) || defined(__SSE__)
    saved = _mm_getcsr();
    _mm_setcsr(static_cast<unsigned>(saved) | 0x8040u);   // flush-to-zero and denormals-are-zero
#elif defined(__aarch64__)
    std::uint64_t fpcr;
    asm volatile("mrs %0, fpcr" : "=r"(fpcr));
    saved = fpcr;
    // Bit 24 of FPCR is flush-to-zero; the other bits keep their values.
    asm volatile("msr fpcr, %0" : : "r"(fpcr | (std::uint64_t(1) << 24)));
#endif
}

FlushToZero::~FlushToZero()
{
#if defined(__x86_64__) || defined(__SSE__)
    // Puts back the whole register, so nested objects must end in reverse order.
    _mm_setcsr(static_cast<unsigned>(saved));
#elif defined(__aarch64__)
    asm volatile("msr fpcr, %0" : : "r"(static_cast<std::uint64_t>(saved)));
#endif
}
} // namespace testsupport
