/*
 * Checks the stored waveforms of the shared Bank, addressed by table, frame and level, against the
 * rules they are built by. The direct helper sums a recipe again in double precision as a slow
 * reference, harmonic measures one harmonic of a stored frame, and sameLevels compares two levels
 * exactly. The tests go from these harmonic limits and the gain on to the memory layout: repeated
 * first points and closing zeros.
 */
#include "engine/Bank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace zarvo
{
struct BankRecipe
{
    static void partial(int t, int f, int j, float& a, float& phi)
    {
        // The frame index becomes a position from 0 to 1, so frame 6 asks for 0.4 and frame 15 for
        // exactly 1.
        Bank::partial(t, f, static_cast<float>(f) / 15.0f, j, a, phi);
    }
};
} // namespace zarvo

using zarvo::Bank;

namespace
{
const double kTwoPi = 6.283185307179586476925;

// Amplitude of harmonic j in a stored frame, by a plain DFT.
double harmonic(const float* frame, int j)
{
    double re = 0.0, im = 0.0;
    // The sum runs over one whole cycle, so other whole harmonics cancel and need no window.
    for (int i = 0; i < Bank::kFrameSize; ++i)
    {
        re += frame[i] * std::cos(kTwoPi * j * i / Bank::kFrameSize);
        im += frame[i] * std::sin(kTwoPi * j * i / Bank::kFrameSize);
    }
    // Taking the length of both parts makes the result independent of phase, and 2 / kFrameSize
    // makes a unit sine read as 1.
    return 2.0 * std::hypot(re, im) / Bank::kFrameSize;
}

// The recipe summed one sine at a time in double precision, before the gain.
std::vector<double> direct(int t, int f, int level)
{
    std::vector<double> out(Bank::kFrameSize, 0.0);
    // Each level halves the number of harmonics: 256 at level 0, 32 at level 3, 2 at level 7.
    for (int j = 1; j <= (256 >> level); ++j)
    {
        float a = 0.0f, phi = 0.0f;
        zarvo::BankRecipe::partial(t, f, j, a, phi);
        if (std::fabs(a) < 0.000001f) continue;
        for (int i = 0; i < Bank::kFrameSize; ++i)
            out[size_t(i)] += a * std::sin(kTwoPi * j * i / Bank::kFrameSize + double(phi));
    }
    return out;
}

bool sameLevels(int t, int f, int a, int b)
{
    const Bank& bank = Bank::get();
    // Exact float equality holds only if both levels share the same gain as well as the same
    // harmonics.
    return std::equal(bank.frame(t, f, a), bank.frame(t, f, a) + Bank::kFrameSize, bank.frame(t, f, b));
}
} // namespace

TEST(Bank, StoredFramesMatchADirectEvaluationOfTheRecipe)
{
    const Bank& bank = Bank::get();
    for (int t = 0; t < Bank::kTables; ++t)
        for (const int f : { 0, 6, 15 })
        {
            const auto level0 = direct(t, f, 0);
            // The small floor keeps the division below defined even if a recipe sums to silence.
            double peak = 1e-9;
            for (double v : level0) peak = std::max(peak, std::fabs(v));
            // Levels 3 and 7 are also divided by the level 0 peak, because one gain serves the
            // whole frame; scaling each level by its own peak would fail here.
            for (const int level : { 0, 3, 7 })
            {
                SCOPED_TRACE(testing::Message() << "table " << t << " frame " << f << " level " << level);
                const auto expected = level == 0 ? level0 : direct(t, f, level);
                const float* stored = bank.frame(t, f, level);
                double worst = 0.0;
                for (int i = 0; i < Bank::kFrameSize; ++i)
                    worst = std::max(worst, std::fabs(stored[i] - expected[size_t(i)] / peak));
                EXPECT_LT(worst, 2e-6);
            }
        }
}

TEST(Bank, AnalogFrameZeroIsASineAtEveryLevel)
{
    const Bank& bank = Bank::get();
    // Points 256 and 768 lie a quarter and three quarters through the 1024-point cycle, where a
    // sine reaches 1 and -1.
    EXPECT_FLOAT_EQ(bank.frame(0, 0, 0)[256], 1.0f);
    EXPECT_FLOAT_EQ(bank.frame(0, 0, 0)[768], -1.0f);
    for (int level = 0; level < Bank::kLevels; ++level)
        for (int i = 0; i < Bank::kFrameSize; i += 7)
            EXPECT_NEAR(bank.frame(0, 0, level)[i], std::sin(kTwoPi * i / 1024.0), 1e-6) << level << " " << i;
    for (int level = 1; level < Bank::kLevels; ++level)
    {
        EXPECT_TRUE(sameLevels(0, 0, 0, level));
        EXPECT_TRUE(sameLevels(1, 0, 0, level));   // HARMONIC frame 0: the fundamental alone
    }
}

TEST(Bank, HarmonicFrameFifteenHoldsHarmonicsOneToFortyNine)
{
    const float* frame = Bank::get().frame(1, 15, 0);
    EXPECT_GT(harmonic(frame, 49), 0.01);
    EXPECT_LT(harmonic(frame, 50), 1e-6);
    EXPECT_LT(harmonic(frame, 120), 1e-6);
    EXPECT_TRUE(sameLevels(1, 15, 0, 2));    // 64 harmonics cover all 49
    EXPECT_FALSE(sameLevels(1, 15, 0, 3));   // 32 do not
}

TEST(Bank, BellAndGlassHoldOnlyTheirHarmonics)
{
    const Bank& bank = Bank::get();
    const std::vector<int> bell = { 1, 2, 3, 5, 7, 9, 12, 16, 21, 27, 34, 43 };
    const std::vector<int> glass = { 1, 2, 3, 4, 8, 16, 32, 64, 128, 256 };
    // The lists are held by reference, so bell and glass must outlive the loop.
    struct Case { int table; const std::vector<int>& allowed; };
    for (const Case& c : { Case { 4, bell }, Case { 5, glass } })
        for (const int f : { 3, 15 })
        {
            const float* frame = bank.frame(c.table, f, 0);
            // The scan ends at 60, so the glass harmonics 64, 128 and 256 are not looked at.
            for (int j = 1; j <= 60; ++j)
                if (std::find(c.allowed.begin(), c.allowed.end(), j) == c.allowed.end())
                    EXPECT_LT(harmonic(frame, j), 1e-5) << "table " << c.table << " frame " << f << " harmonic " << j;
        }
    EXPECT_GT(harmonic(bank.frame(4, 15, 0), 43), 1e-3);
    EXPECT_LT(harmonic(bank.frame(4, 15, 3), 43), 1e-6);   // level 3 holds 32 harmonics
    EXPECT_GT(harmonic(bank.frame(4, 15, 3), 27), 1e-3);
}

TEST(Bank, LevelSevenHoldsNothingAboveTheSecondHarmonic)
{
    const Bank& bank = Bank::get();
    for (int t = 0; t < Bank::kTables; ++t)
        for (int f = 0; f < Bank::kFrames; ++f)
        {
            const float* frame = bank.frame(t, f, 7);
            for (const int j : { 3, 4, 5, 9, 17 })
                ASSERT_LT(harmonic(frame, j), 1e-6) << "table " << t << " frame " << f << " harmonic " << j;
        }
}

TEST(Bank, LevelZeroOfEveryFramePeaksAtOne)
{
    const Bank& bank = Bank::get();
    // Only level 0 is held to a peak of one, since higher levels keep its gain and may peak
    // elsewhere once harmonics are dropped.
    for (int t = 0; t < Bank::kTables; ++t)
        for (int f = 0; f < Bank::kFrames; ++f)
        {
            const float* frame = bank.frame(t, f, 0);
            float peak = 0.0f;
            for (int i = 0; i < Bank::kFrameSize; ++i) peak = std::max(peak, std::fabs(frame[i]));
            EXPECT_NEAR(peak, 1.0f, 1e-6f) << t << " " << f;
        }
}

TEST(Bank, DigitalIsTheSameOnEveryBuild)
{
    std::vector<float> again(Bank::kTotalSamples);
    Bank::synthesise(again.data());
    const Bank& bank = Bank::get();
    // Taken as an offset, the start of table 7 can be applied to both buffers, and the comparison
    // then runs to the end of the bank.
    const long digital = bank.frame(7, 0, 0) - bank.samples.data();
    EXPECT_TRUE(std::equal(again.begin() + digital, again.end(), bank.samples.begin() + digital));
    // Two differing frames show that the match above is not merely one waveform repeated.
    EXPECT_FALSE(std::equal(bank.frame(7, 0, 0), bank.frame(7, 0, 0) + Bank::kFrameSize, bank.frame(7, 1, 0)));
}

// The oscillators read a level's last point and the one after it in one go,
// and the frame after the bank's last: every row holds its first point again
// after its last, and zeros follow the last frame.
TEST(Bank, RowsRepeatTheirFirstPointAndZerosEndTheBank)
{
    const Bank& bank = Bank::get();
    // The size must hold before the pointer arithmetic below means anything, so a mismatch stops
    // the test.
    ASSERT_EQ(bank.samples.size(), size_t(Bank::kTotalSamples));
    for (int t = 0; t < Bank::kTables; ++t)
        for (int f = 0; f < Bank::kFrames; ++f)
            for (int level = 0; level < Bank::kLevels; ++level)
            {
                const float* row = bank.frame(t, f, level);
                ASSERT_EQ(row[Bank::kFrameSize], row[0]) << t << ' ' << f << ' ' << level;
            }
    // kFrameStride steps over all levels of a frame, so this is where a frame after the last would
    // begin.
    const float* after = bank.frame(Bank::kTables - 1, Bank::kFrames - 1, 0) + Bank::kFrameStride;
    EXPECT_TRUE(std::all_of(after, bank.samples.data() + bank.samples.size(), [](float x) { return x == 0.0f; }));
    // The check for zeros would also pass on an empty range; this one proves that a full frame of
    // them is there.
    EXPECT_EQ(bank.samples.data() + bank.samples.size() - after, Bank::kFrameStride);
}
