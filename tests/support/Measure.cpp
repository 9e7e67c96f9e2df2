#include "Measure.h"

#include "engine/Engine.h"

#include <algorithm>
#include <cmath>

namespace testsupport
{
namespace
{
int endOf(const std::vector<float>& x, int to)
{
    return to < 0 ? static_cast<int>(x.size()) : std::min(to, static_cast<int>(x.size()));
}
} // namespace

Stereo render(zarvo::Engine& engine, int numSamples, int blockSize)
{
    Stereo out;
    out.left.resize(static_cast<size_t>(numSamples));
    out.right.resize(static_cast<size_t>(numSamples));
    for (int done = 0; done < numSamples; done += blockSize)
    {
        const int n = std::min(blockSize, numSamples - done);
        engine.process(out.left.data() + done, out.right.data() + done, n);
    }
    return out;
}

float rms(const std::vector<float>& x, int from, int to)
{
    to = endOf(x, to);
    double sum = 0.0;
    for (int i = from; i < to; ++i)
        sum += double(x[size_t(i)]) * x[size_t(i)];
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

double estimatePitch(const std::vector<float>& x, double sampleRate, int from, int to, double minHz, double maxHz)
{
    to = endOf(x, to);
    const int n = to - from;
    const int minLag = std::max(2, int(sampleRate / maxHz));
    const int maxLag = std::min(n / 2, int(sampleRate / minHz));
    std::vector<double> r(size_t(maxLag + 2), 0.0);
    for (int lag = minLag - 1; lag <= maxLag + 1; ++lag)
    {
        double sum = 0.0, e0 = 0.0, e1 = 0.0;
        for (int i = from; i + lag < to; ++i)
        {
            sum += double(x[size_t(i)]) * x[size_t(i + lag)];
            e0 += double(x[size_t(i)]) * x[size_t(i)];
            e1 += double(x[size_t(i + lag)]) * x[size_t(i + lag)];
        }
        r[size_t(lag)] = sum / std::sqrt(e0 * e1 + 1e-30);
    }
    // The first lag whose correlation is close to the best one: the period,
    // not a multiple of it.
    double best = 0.0;
    for (int lag = minLag; lag <= maxLag; ++lag)
        best = std::max(best, r[size_t(lag)]);
    int chosen = minLag;
    for (int lag = minLag; lag <= maxLag; ++lag)
        if (r[size_t(lag)] >= 0.9 * best && r[size_t(lag)] >= r[size_t(lag - 1)] && r[size_t(lag)] >= r[size_t(lag + 1)])
        {
            chosen = lag;
            break;
        }
    const double a = r[size_t(chosen - 1)], b = r[size_t(chosen)], c = r[size_t(chosen + 1)];
    const double denom = a - 2.0 * b + c;
    const double shift = denom != 0.0 ? 0.5 * (a - c) / denom : 0.0;
    return sampleRate / (chosen + shift);
}

double magnitudeAt(const std::vector<float>& x, double hz, double sampleRate, int from, int to)
{
    to = endOf(x, to);
    const int n = to - from;
    const double pi = 3.14159265358979323846;
    double re = 0.0, im = 0.0, wsum = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos(2.0 * pi * i / (n - 1));
        const double ph = 2.0 * pi * hz * i / sampleRate;
        re += w * x[size_t(from + i)] * std::cos(ph);
        im -= w * x[size_t(from + i)] * std::sin(ph);
        wsum += w;
    }
    return 2.0 * std::sqrt(re * re + im * im) / wsum;
}

bool allFinite(const std::vector<float>& x)
{
    return std::all_of(x.begin(), x.end(), [](float v) { return std::isfinite(v); });
}
} // namespace testsupport
