/*
 * Builds the wavetable bank by additive synthesis when Bank::get() is first called. For each table
 * and frame, synthesise asks partial for the harmonics' amplitudes and phases once, then runs one
 * inverse FFT per level over a shorter and shorter prefix of them and writes each result as a row.
 * The constructor then interleaves the finished samples into paired, so synthesise has to run
 * first. synthesise itself writes only to the buffer it is given and to locals, so it also works
 * without a Bank.
 */
#include "Bank.h"

#include "dsp/DspMath.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>

namespace zarvo
{
namespace
{
// Level 7 is left with harmonics 1 and 2. The highest, 256, still gets four of the 1024 samples
// per cycle.
constexpr int kMaxHarmonics = 256;   // level n holds harmonics 1 .. 256 >> n
// Compared with a partial's magnitude before the frame's gain is applied.
constexpr float kSilentPartial = 0.000001f;
constexpr double kMinPeak = 1.0e-9;

// Column c of f1 and f2 together is one vowel; five columns give four glides.
constexpr float f1[5] = { 800.0f, 420.0f, 300.0f, 470.0f, 330.0f };   // vowel formants, Hz
constexpr float f2[5] = { 1200.0f, 1900.0f, 2300.0f, 820.0f, 700.0f };
// The index matters as well as the value: it sets the partial's sign and how far it has decayed.
constexpr int kBellHarmonics[12] = { 1, 2, 3, 5, 7, 9, 12, 16, 21, 27, 34, 43 };

// In-place inverse complex FFT of kFrameSize points (no scaling). Summing a
// frame's partials this way instead of one sine series per harmonic makes the
// bank build about a hundred times faster, with double-precision accuracy.
class InverseFft
{
public:
    // The bit reversal and the doubling stages need a power of two.
    static constexpr int n = Bank::kFrameSize;

    InverseFft()
    {
        const double twoPi = 6.283185307179586476925;
        for (int k = 0; k < n / 2; ++k)
            twiddle[k] = { std::cos(twoPi * k / n), std::sin(twoPi * k / n) };
        // j counts in step with i but with its bits mirrored, carrying from the top bit down: i =
        // 1, 2, 3 gives j = 512, 256, 768.
        for (int i = 0, j = 0; i < n; ++i)
        {
            reversed[i] = j;
            int bit = n >> 1;
            for (; j & bit; bit >>= 1) j ^= bit;
            j |= bit;
        }
    }

    void run(std::complex<double>* x) const
    {
        for (int i = 0; i < n; ++i)
            if (i < reversed[i]) std::swap(x[i], x[reversed[i]]);
        for (int len = 2; len <= n; len <<= 1)
        {
            const int half = len >> 1, step = n / len;
            for (int start = 0; start < n; start += len)
                for (int k = 0; k < half; ++k)
                {
                    // The table holds angles for the full size, so a stage of length len takes
                    // every (n / len)-th entry.
                    const std::complex<double> t = x[start + k + half] * twiddle[k * step];
                    x[start + k + half] = x[start + k] - t;
                    x[start + k] += t;
                }
        }
    }

private:
    std::complex<double> twiddle[n / 2];
    int reversed[n];
};
} // namespace

const Bank& Bank::get()
{
    static const Bank bank;
    return bank;
}

Bank::Bank() : samples(static_cast<size_t>(kTotalSamples), 0.0f), paired(static_cast<size_t>(kPairedSamples))
{
    synthesise(samples.data());
    // The last table's last frame pairs with the frame of zeros; any other table's last frame
    // pairs with the next table's first.
    for (size_t i = 0; i < paired.size() / 2; ++i)
    {
        paired[2 * i] = samples[i];
        paired[2 * i + 1] = samples[i + kFrameStride];
    }
}

void Bank::partial(int t, int f, float m, int j, float& amplitude, float& phase)
{
    amplitude = 0.0f;
    phase = 0.0f;
    const float fj = static_cast<float>(j);

    switch (t)
    {
        case 0:   // ANALOG: sine -> triangle -> saw -> square
        {
            // e runs from 0 to 3, one unit per crossfade, so the triangle sits at frame 5, the saw
            // at frame 10 and the square at frame 15.
            const float e = 3.0f * m;
            const float sine = j == 1 ? 1.0f : 0.0f;
            float tri = 0.0f, square = 0.0f;
            if (j % 2 == 1)
            {
                tri = (j % 4 == 1 ? 0.81f : -0.81f) / (fj * fj);
                square = 1.27f / fj;
            }
            const float saw = 0.64f / fj;
            if (e < 1.0f) amplitude = sine + (tri - sine) * e;
            else if (e < 2.0f) amplitude = tri + (saw - tri) * (e - 1.0f);
            else amplitude = saw + (square - saw) * (e - 2.0f);
            break;
        }
        case 1:   // HARMONIC: harmonics fade in one after another
            // At frame 1, 48 m + 2 is 5.2: harmonics 1 to 4 are full, the fifth is at 0.2 and the
            // rest are silent.
            amplitude = clampf(48.0f * m + 2.0f - fj, 0.0f, 1.0f) / std::sqrt(fj);
            break;
        case 2:   // PULSE: square narrowing to duty 0.03
        {
            const float duty = 0.5f - 0.47f * m;
            amplitude = std::sin(fj * kPi * duty) * 2.0f / (fj * kPi);
            // A quarter cycle turns the sines into cosines, which centres the pulse on sample 0.
            phase = 1.5707963705062866f;
            break;
        }
        case 3:   // VOWEL: a 130 Hz voice through gliding formants
        {
            // The cap makes the last frame (m = 1) use c = 3 and r = 1, reaching the fifth vowel
            // without reading past the arrays. Frame 5 gives c = 1, r = 1/3 and a first formant of
            // 380 Hz.
            const int c = std::min(static_cast<int>(4.0f * m), 3);
            const float r = 4.0f * m - static_cast<float>(c);
            const float formant1 = f1[c] + (f1[c + 1] - f1[c]) * r;
            const float formant2 = f2[c] + (f2[c + 1] - f2[c]) * r;
            const float u = 130.0f * fj;
            const float d1 = (u - formant1) / 110.0f, d2 = (u - formant2) / 160.0f, d3 = (u - 2800.0f) / 300.0f;
            const float a = std::exp(-d1 * d1) + 0.6f * std::exp(-d2 * d2) + 0.15f * std::exp(-d3 * d3);
            amplitude = a / std::sqrt(fj) + 0.02f / fj;
            break;
        }
        case 4:   // BELL: inharmonic-sounding set of partials, brighter later
        {
            // Harmonic 43 (k = 11) has a magnitude of about 0.0007 at the first frame and 0.31 at
            // the last.
            const float decay = 8.0f * m + 1.5f;
            for (int k = 0; k < 12; ++k)
                if (kBellHarmonics[k] == j)
                    amplitude = (k % 2 == 0 ? 1.0f : -1.0f) * std::exp(-static_cast<float>(k) / decay);
            break;
        }
        case 5:   // GLASS: octaves only, plus a touch of the twelfth
        {
            const float octave = std::round(std::log2(fj));
            // True only when j is a power of two; harmonic 3 rounds to octave 2, fails here and
            // gets its level below.
            if (std::exp2(octave) == fj)
            {
                if (j == 1)
                    amplitude = 1.0f;
                else
                {
                    // Higher octaves enter later: harmonic 2 from frame 2, harmonic 256 from frame
                    // 11.
                    const float v = 1.4f * m - 0.12f * octave;
                    amplitude = v < 0.0f ? 0.0f : 0.8f * std::pow(std::min(1.0f, v), 1.5f) / std::sqrt(octave + 1.0f);
                }
            }
            if (j == 3)
                amplitude += 0.2f * m;
            break;
        }
        case 6:   // GROWL: saw with a moving resonant bump
        {
            // The bump's centre moves from harmonic 1.5 to 11.5 and widens on the way; at its
            // centre a partial is five times the plain saw's.
            const float x = (fj - (10.0f * m + 1.5f)) / (m + 1.2f);
            amplitude = (4.0f * std::exp(-x * x) + 1.0f) * 0.5f / fj;
            if (j % 2 == 0) amplitude = -amplitude;
            break;
        }
        default:  // DIGITAL: reproducible pseudo-random partials
        {
            // Levels 0 to 2 of this table therefore hold the same 64 harmonics.
            if (j > 64)
                break;
            // Unsigned, so that the hash products wrap instead of overflowing.
            const auto uj = static_cast<std::uint32_t>(j), uf = static_cast<std::uint32_t>(f), ut = static_cast<std::uint32_t>(t);
            const std::uint32_t x = xorshift32((uj * 83492791u) ^ (uf * 19349663u ^ ut * 73856093u));
            // Lies between -0.6 and 1.4, so positive amplitudes are more likely.
            const float r = static_cast<float>(x & 0xFFFFu) / 65535.0f * 2.0f - 0.6f;
            amplitude = r / std::pow(fj, 0.75f);
            const std::uint32_t y = xorshift32((uj * 19349663u) ^ (uf * 73856093u ^ 584449537u));
            phase = static_cast<float>(y & 0xFFFFu) / 65535.0f * 6.2831855f;
            break;
        }
    }
}

void Bank::synthesise(float* out)
{
    const InverseFft fft;
    std::vector<std::complex<double>> spectrum(static_cast<size_t>(kFrameSize));
    std::complex<double> partials[kMaxHarmonics + 1];

    for (int t = 0; t < kTables; ++t)
        for (int f = 0; f < kFrames; ++f)
        {
            const float m = static_cast<float>(f) / 15.0f;
            for (int j = 1; j <= kMaxHarmonics; ++j)
            {
                float a = 0.0f, phi = 0.0f;
                partial(t, f, m, j, a, phi);
                // sin(w + phi) is the imaginary part of a e^(i phi) e^(i w).
                partials[j] = std::fabs(a) < kSilentPartial ? 0.0 : std::polar(static_cast<double>(a), static_cast<double>(phi));
            }

            double gain = 1.0;
            for (int level = 0; level < kLevels; ++level)
            {
                // The transform overwrote the spectrum in place, so each level starts from zeros.
                // Bin 0 stays zero, which leaves the waveform without a constant offset.
                std::fill(spectrum.begin(), spectrum.end(), std::complex<double>());
                const int harmonics = kMaxHarmonics >> level;
                for (int j = 1; j <= harmonics; ++j)
                    spectrum[static_cast<size_t>(j)] = partials[j];
                fft.run(spectrum.data());

                // Only level 0 sets the gain, and the frame's other levels reuse it, so a harmonic
                // keeps its strength from level to level. Level 0 has to come first.
                if (level == 0)
                {
                    // Starting above zero keeps the division finite for a frame with no partials.
                    double peak = kMinPeak;
                    for (const auto& s : spectrum) peak = std::max(peak, std::fabs(s.imag()));
                    gain = 1.0 / peak;
                }
                // Must match the layout Bank::frame reads: table 1, frame 2, level 3 is row 147,
                // at offset 151704.
                float* dest = out + ((t * kFrames + f) * kLevels + level) * kRowSize;
                for (int i = 0; i < kFrameSize; ++i)
                    dest[i] = static_cast<float>(spectrum[static_cast<size_t>(i)].imag() * gain);
                dest[kFrameSize] = dest[0];
                std::fill(dest + kFrameSize + 1, dest + kRowSize, 0.0f);
            }
        }
    // Written here too because out may be a caller's buffer that was never cleared.
    std::fill(out + kTables * kFrames * kFrameStride, out + kTotalSamples, 0.0f);
}
} // namespace zarvo
