#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

// Finds clicks: single samples that leave the line through their neighbours
// by far more than the signal around them ever does. A band-limited signal
// bends smoothly from one sample to the next, so its distance from that line
// is small next to a short stretch's own typical distance; a wrong sample
// (a bad interpolation fraction, a stale read) stands out by an order of
// magnitude, while noise and hard edges raise the stretch's figure with them.
namespace clicks
{
struct Found
{
    long long count = 0;
    double worstRatio = 0.0;   // the largest distance over its stretch's RMS distance
    long long worstAt = -1;    // the sample index of the worst one
};

struct Detector
{
    // A click stands this many times above its stretch's RMS distance, and
    // this far from the line in absolute terms (quiet tails do not count).
    double ratio = 30.0;   // note onsets from silence reach about 13; a wrong sample, thousands
    double floor = 0.02;
    int halfWindow = 512;   // the stretch: this many samples each side

    Found scan(const std::vector<float>& x, Found found = {}) const
    {
        const size_t n = x.size();
        if (n < 3)
            return found;
        std::vector<double> dist(n, 0.0), energy(n + 1, 0.0);
        for (size_t i = 1; i + 1 < n; ++i)
            dist[i] = std::fabs(double(x[i]) - 0.5 * (double(x[i - 1]) + double(x[i + 1])));
        for (size_t i = 0; i < n; ++i)
            energy[i + 1] = energy[i] + dist[i] * dist[i];
        for (size_t i = 1; i + 1 < n; ++i)
        {
            if (dist[i] < floor)
                continue;
            const size_t from = i > size_t(halfWindow) ? i - size_t(halfWindow) : 0;
            const size_t to = std::min(n, i + size_t(halfWindow) + 1);
            // The three samples the click itself disturbs are left out of its stretch.
            const double own = dist[i - 1] * dist[i - 1] + dist[i] * dist[i] + dist[i + 1] * dist[i + 1];
            const double rest = std::max(0.0, energy[to] - energy[from] - own) / double(to - from - 3);
            const double r = dist[i] / std::sqrt(rest + 1.0e-12);
            if (r > found.worstRatio)
            {
                found.worstRatio = r;
                found.worstAt = static_cast<long long>(i);
            }
            if (r > ratio)
                ++found.count;
        }
        return found;
    }
};
} // namespace clicks
