#include "engine/Filter.h"
#include "engine/VoiceRender.h"
#include "support/LaneCopies.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

using namespace zarvo;

namespace
{
constexpr float kRate = 48000.0f;

// One sample through the left channel of voice 0's filter.
float filterSample(VoiceFilters& f, float x, int type, const FilterConstants& c)
{
    float in[kNumVoices] = {}, out[kNumVoices];
    in[0] = x;
    f.process(0, in, out, type, c);
    return out[0];
}

// Steady-state gain of a filter type for a sine at hz.
float sineGain(int type, float reso, float cutoffHz, float hz)
{
    const FilterConstants c = FilterConstants::make(reso, 0.0f);
    VoiceFilters f;
    f.setCoefficients(0, filterGain(std::log2(cutoffHz), kRate), c);
    double in = 0.0, out = 0.0;
    const int n = 48000;
    for (int i = 0; i < n; ++i)
    {
        const float x = 0.01f * std::sin(6.2831853f * hz * float(i) / kRate);
        const float y = filterSample(f, x, type, c);
        if (i > n / 2)
        {
            in += double(x) * x;
            out += double(y) * y;
        }
    }
    return float(std::sqrt(out / in));
}
} // namespace

TEST(Filter, CutoffIsHeldBetweenSixteenHzAndBelowNyquist)
{
    EXPECT_FLOAT_EQ(filterGain(std::log2(20000.0f), 44100.0f), std::tan(kPi * 19845.0f / 44100.0f));
    EXPECT_FLOAT_EQ(filterGain(std::log2(20000.0f), 48000.0f), std::tan(kPi * std::exp2(std::log2(20000.0f)) / 48000.0f));
    // cutoff 20 Hz with the envelope pulling 7 octaves down
    EXPECT_FLOAT_EQ(filterGain(std::log2(20.0f) - 7.0f, 48000.0f), std::tan(50.265484f / 48000.0f));
    // A cutoff that is not a number takes the top, as the library's fmin did.
    EXPECT_FLOAT_EQ(filterGain(std::nanf(""), 48000.0f), std::tan(kPi * 0.45f));
}

// The gains come from polynomials, all voices at once: they must follow
// tan(pi 2^octaves / rate) at every cutoff and rate as closely as the
// library's float exp2 and tan did (1.2e-6 near the top, where the tangent
// is steep), so that the filter's tuning and resonance do not move.
TEST(Filter, GainsFollowTheTangentEverywhere)
{
    double worst = 0.0;
    for (const float rate : { 22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f })
        for (float octaves = 2.0f; octaves < 19.0f; octaves += 0.00137f)
        {
            const double fc = std::clamp(std::exp2(double(octaves)), 16.0, 0.45 * double(rate));
            const double want = std::tan(3.14159265358979 * fc / double(rate));
            worst = std::max(worst, std::fabs(double(filterGain(octaves, rate)) / want - 1.0));
        }
    EXPECT_LT(worst, 1.2e-6);
}

TEST(Filter, TypesPassAndStopWhereTheyShould)
{
    struct Case { int type; float hz; float lo, hi; };
    const Case cases[] = {
        { lp24, 100.0f, 0.95f, 1.05f },  { lp24, 8000.0f, 0.0f, 0.01f },
        { lp12, 100.0f, 0.95f, 1.05f },  { lp12, 8000.0f, 0.0f, 0.1f },
        { highPass, 8000.0f, 0.95f, 1.05f }, { highPass, 100.0f, 0.0f, 0.1f },
        { bandPass, 1000.0f, 0.5f, 2.0f }, { bandPass, 50.0f, 0.0f, 0.2f },
        { notch, 1000.0f, 0.0f, 0.002f },   // a sine at the cutoff is removed
        { notch, 100.0f, 0.95f, 1.05f },
    };
    for (const Case& c : cases)
    {
        const float gain = sineGain(c.type, 0.15f, 1000.0f, c.hz);
        EXPECT_GE(gain, c.lo) << c.type << " at " << c.hz;
        EXPECT_LE(gain, c.hi) << c.type << " at " << c.hz;
    }
    // The notch is wide without resonance and narrow with it.
    EXPECT_LT(sineGain(notch, 0.0f, 1000.0f, 1200.0f), 0.5f);
    EXPECT_GT(sineGain(notch, 1.0f, 1000.0f, 1200.0f), 0.95f);
}

TEST(Filter, FullResonanceRingsButStaysBoundedInEveryType)
{
    EXPECT_GT(sineGain(lp12, 1.0f, 1000.0f, 1000.0f), 20.0f);   // Q 25
    EXPECT_LT(sineGain(lp24, 1.0f, 1000.0f, 1000.0f), 40.0f);   // second stage only at Q 1.25

    const FilterConstants c = FilterConstants::make(1.0f, 1.0f);
    for (int type = 0; type <= 4; ++type)
    {
        VoiceFilters f;
        std::uint32_t noise = 12345u;
        float worst = 0.0f;
        for (int i = 0; i < 200000; ++i)
        {
            // Sweep the cutoff across the whole range while feeding loud noise.
            const float octaves = 4.0f + 11.0f * (0.5f + 0.5f * std::sin(float(i) * 0.001f));
            noise = xorshift32(noise);
            const float x = 4.0f * (float(noise) / 2147483648.0f - 1.0f);
            f.setCoefficients(0, filterGain(octaves, kRate), c);
            const float y = filterSample(f, x, type, c);
            ASSERT_TRUE(std::isfinite(y)) << type;
            worst = std::fmax(worst, std::fabs(y));
        }
        EXPECT_LT(worst, 200.0f) << type;
    }
}

TEST(Filter, DriveAtZeroPassesSmallSignalsAtUnityGain)
{
    const FilterConstants c = FilterConstants::make(0.0f, 0.0f);
    EXPECT_NEAR(drive(0.1f, c) / 0.1f, 1.0f, 0.001f);

    const FilterConstants full = FilterConstants::make(0.0f, 1.0f);
    EXPECT_NEAR(drive(0.001f, full) / 0.001f, 2.4f, 0.001f);
}

TEST(Filter, EachVoiceLaneFiltersOnlyItsOwnVoice)
{
    const FilterConstants c = FilterConstants::make(0.6f, 0.3f);
    for (int type = 0; type <= 4; ++type)
    {
        SCOPED_TRACE(type);
        VoiceFilters all;
        for (int v = 0; v < kNumVoices; ++v)
            all.setCoefficients(v, filterGain(7.0f + float(v), kRate), c);
        std::vector<float> together[kNumVoices];
        std::uint32_t noise = 99u;
        std::vector<float> inputs;
        for (int i = 0; i < 2000; ++i)
        {
            float in[kNumVoices], out[kNumVoices];
            for (float& x : in)
            {
                noise = xorshift32(noise);
                x = float(noise) / 4294967296.0f - 0.5f;
                inputs.push_back(x);
            }
            all.process(1, in, out, type, c);
            for (int v = 0; v < kNumVoices; ++v) together[v].push_back(out[v]);
        }
        for (int v = 0; v < kNumVoices; ++v)
        {
            VoiceFilters alone;
            alone.setCoefficients(v, filterGain(7.0f + float(v), kRate), c);
            for (int i = 0; i < 2000; ++i)
            {
                float in[kNumVoices] = {}, out[kNumVoices];
                in[v] = inputs[size_t(i * kNumVoices + v)];
                alone.process(1, in, out, type, c);
                ASSERT_EQ(out[v], together[v][size_t(i)]) << "voice " << v << " sample " << i;
            }
        }
    }
}

// A voice that renders alone makes its coefficients for eight of its samples
// at once rather than beside seven idle voices: the same coefficients, bit
// for bit, through moving and held cutoffs and resonances, the clamps at
// both ends and an end inside a piece, and the same state for the next one.
TEST(Filter, AVoiceAloneFollowsItsCutoffAsItsLaneWould)
{
    for (const testsupport::VoiceStepCopy& copy : testsupport::voiceStepCopies())
    {
        SCOPED_TRACE(copy.name);
        constexpr int kLone = 5;
        zarvo::Engine lanes, alone;
        lanes.sampleRate = alone.sampleRate = 44100.0f;
        float cutoff = 2.0f;   // octaves: from below the lowest cutoff to above the highest
        float reso = 0.3f;
        for (int n = 0; n < 12; ++n)
        {
            SCOPED_TRACE(n);
            const bool held = n % 4 == 2;   // neither cutoff nor resonance moves
            const int count = n == 9 ? 19 : zarvo::kPiece;
            zarvo::voices::Piece piece {};
            zarvo::SharedModulation shared {};
            piece.in.count[kLone] = count;
            for (int j = 0; j < zarvo::kPiece; ++j)
            {
                cutoff += held ? 0.0f : 0.05f;
                piece.cutoff[j][kLone] = j < count ? cutoff : -1.0f;   // past the voice's end: never read
                if (!held && n >= 6 && j < count)
                    reso = 0.01f * float(j);
                shared.filter[j] = zarvo::FilterConstants::make(reso, 0.2f);
                shared.k1[j] = shared.filter[j].k1;
            }
            zarvo::VoiceFilters::Coefficients perSample[zarvo::kPiece];
            float own[2][3][zarvo::kPiece];
            const bool moved = copy.followCutoffs(lanes, shared, zarvo::kPiece, piece, perSample);
            ASSERT_EQ(copy.followLoneCutoff(alone, shared, piece, kLone, own), moved);
            ASSERT_EQ(moved, !held);
            if (moved)
            {
                for (int j = 0; j < count; ++j)
                    for (int stage = 0; stage < 2; ++stage)
                        for (int c = 0; c < 3; ++c)
                            ASSERT_EQ(own[stage][c][j], perSample[j][stage][c][kLone]) << j << ' ' << stage << ' ' << c;
                alone.filters.takeSample(kLone, own, count - 1);
            }
            for (int stage = 0; stage < 2; ++stage)
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(alone.filters.a[stage][c][kLone], lanes.filters.a[stage][c][kLone]);
            ASSERT_EQ(alone.voices[kLone].derived.cutoff, lanes.voices[kLone].derived.cutoff);
            ASSERT_EQ(alone.voices[kLone].derived.k1, lanes.voices[kLone].derived.k1);
            cutoff = lanes.voices[kLone].derived.cutoff;
        }
    }
}
