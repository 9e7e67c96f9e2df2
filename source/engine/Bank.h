#pragma once

#include <vector>

// Every waveform the oscillators play: 8 tables x 16 frames x 8 band-limited
// levels x 1024 samples, computed by additive synthesis on first use and
// shared read-only by every engine and the wave display.
//
// Stored for the oscillators' reads: each level's row holds its first sample
// again after its last (a read between the two needs no wrap), and one
// frame of zeros follows the last table's last frame (a read of "the frame
// after" it, which weighs nothing there, stays inside the array).
//
// The oscillators read a second copy, `paired`: every sample side by side
// with the one a frame later (the same point of the frame after), so that a
// read's four points, two neighbours in each of the two frames, come in one
// 16-byte load from twice the sample's offset.

namespace zarvo
{
class Bank
{
public:
    static constexpr int kTables = 8;
    static constexpr int kFrames = 16;
    static constexpr int kLevels = 8;
    static constexpr int kFrameSize = 1024;
    static constexpr int kRowSize = kFrameSize + 8;   // from one level's first sample to the next level's: the row, its first again, rounded up to eight
    static constexpr int kFrameStride = kLevels * kRowSize;   // from one frame's level 0 to the next frame's
    static constexpr int kTotalSamples = (kTables * kFrames + 1) * kFrameStride;   // the floats stored, the frame of zeros included
    static constexpr int kPairedSamples = 2 * kTables * kFrames * kFrameStride;     // every sample but the zeros', and the one a frame later

    // The process-wide bank; the first call builds it, concurrent first
    // callers wait for it.
    static const Bank& get();

    // The 1024 samples of one level of one frame; arguments must be in range.
    const float* frame(int table, int frameIndex, int level) const noexcept
    {
        return samples.data() + ((table * kFrames + frameIndex) * kLevels + level) * kRowSize;
    }

    // Fills kTotalSamples floats with the whole bank, as stored. The
    // constructor uses it; the benchmark times it.
    static void synthesise(float* out);

    // The oscillators' copy: sample i at 2 i, the sample a frame later at 2 i + 1.
    const float* pairs() const noexcept { return paired.data(); }

    std::vector<float> samples;
    std::vector<float> paired;

private:
    Bank();

    // Amplitude and phase (radians) of harmonic j of a frame's recipe.
    static void partial(int table, int frameIndex, float position, int harmonic, float& amplitude, float& phase);

    friend struct BankRecipe;   // lets tests evaluate the recipe directly
};
} // namespace zarvo
