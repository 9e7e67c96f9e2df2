#include "dsp/DspMath.h"
#include "dsp/Vectors.h"
#include "engine/Engine.h"
#include "support/RealtimeScope.h"
#include "support/Measure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace p = zarvo::p;

TEST(SoftClip, ReachesExactlyOneAtThreeAndStaysThere)
{
    EXPECT_EQ(zarvo::softClip(3.0f), 1.0f);
    EXPECT_EQ(zarvo::softClip(-3.0f), -1.0f);
    EXPECT_EQ(zarvo::softClip(1000.0f), 1.0f);
    EXPECT_EQ(zarvo::softClip(-1.0e30f), -1.0f);
    EXPECT_NEAR(zarvo::softClip(0.001f), 0.001f, 1e-9f);
    // Every float near the knee stays inside the bound...
    for (float x = 2.5f; x <= 3.5f; x = std::nextafter(x, 4.0f))
    {
        ASSERT_LE(zarvo::softClip(x), 1.0f) << x;
        ASSERT_GE(zarvo::softClip(-x), -1.0f) << x;
    }
    // ...and the curve never folds back.
    float previous = -1.0f;
    for (float x = -3.5f; x <= 3.5f; x += 0.001f)
    {
        const float y = zarvo::softClip(x);
        ASSERT_GE(y, previous - 1e-6f) << x;
        previous = y;
    }
}

// The fast forms stand in for std::sin and std::pow on the audio path; their
// error must stay at the level of float rounding over the whole domain used.
TEST(FastMath, SineAndPowerStayWithinRoundingOfTheLibrary)
{
    // The power runs on vector lanes in the engine; each lane is checked here.
    auto powUnit = [](float x, float e) {
        using F = zarvo::Vectors<4>::F;
        return zarvo::powUnit<4>(F {} + x, F {} + e)[0];
    };

    double worstSin = 0.0;
    for (int i = 0; i < (1 << 20); ++i)
    {
        const float phase = float(i) / float(1 << 20);
        worstSin = std::max(worstSin, std::fabs(zarvo::sinCycle(phase) - std::sin(6.283185307179586 * phase)));
    }
    EXPECT_LT(worstSin, 3e-7);

    double worstPow = 0.0;
    for (float e = 1.0f; e <= 4.0f; e += 0.0137f)
        for (int i = 0; i <= 4096; ++i)
        {
            const float x = float(i) / 4096.0f;
            worstPow = std::max(worstPow, std::fabs(powUnit(x, e) - std::pow(double(x), double(e))));
        }
    EXPECT_LT(worstPow, 2e-7);
    // The ends are exact: warps must not move a phase of 0 or 1.
    EXPECT_EQ(powUnit(0.0f, 2.5f), 0.0f);
    EXPECT_EQ(powUnit(1.0f, 2.5f), 1.0f);
    EXPECT_EQ(powUnit(1.0e-30f, 4.0f), 0.0f);   // below the normal range
}

// On x86-64 there is a copy of the render for every processor and one for
// AVX2, and an engine takes the one this processor runs; elsewhere there is
// one copy, built without any x86 attribute.
TEST(RenderPaths, EachEngineTakesTheCopyThisProcessorRuns)
{
    EXPECT_STREQ(zarvo::basePaths().name, "base");
#if defined(__x86_64__)
    const bool avx2 = __builtin_cpu_supports("avx2");
    EXPECT_EQ(zarvo::avx2Paths() != nullptr, avx2);
    EXPECT_STREQ(zarvo::renderPaths().name, avx2 ? "avx2" : "base");
#else
#ifdef ZARVO_AVX2_COPY
    ADD_FAILURE() << "an AVX2 copy is built for a processor without AVX2";
#endif
    EXPECT_EQ(zarvo::avx2Paths(), nullptr);
    EXPECT_EQ(&zarvo::renderPaths(), &zarvo::basePaths());
#endif
    const zarvo::Engine engine;
    EXPECT_EQ(engine.paths, &zarvo::renderPaths());
}

TEST(EngineOutput, ProcessAllocatesNothingAfterPrepare)
{
    zarvo::Engine engine;
    engine.params[p::vmode] = 0.0f;
    engine.prepare(48000.0, 256);
    std::vector<float> l(256), r(256);

    testsupport::RealtimeScope scope;
    for (int block = 0; block < 200; ++block)
    {
        if (block % 10 == 0) engine.noteOn(40 + block % 50, 0.7f);
        if (block % 10 == 5) engine.noteOff(40 + (block - 5) % 50);
        if (block == 100)
        {
            engine.params[p::vmode] = 2.0f;
            engine.setSustain(true);
            engine.setPitchBend(-1.0f);
            engine.setModWheel(1.0f);
        }
        if (block == 150) engine.allNotesOff();
        engine.process(l.data(), r.data(), 1 + (block * 37) % 256);
    }
    engine.process(l.data(), r.data(), 0);
    EXPECT_EQ(scope.allocations(), 0);
    EXPECT_EQ(scope.locks(), 0);
}

TEST(EngineOutput, EmptyCallStillDecaysMeterAndPublishesDisplay)
{
    zarvo::Engine engine;
    engine.prepare(48000.0, 256);
    engine.meter = 1.0f;
    engine.params[p::apos] = 0.25f;
    engine.params[p::bwarp] = -0.5f;
    float l = 0.0f, r = 0.0f;
    engine.process(&l, &r, 0);
    EXPECT_FLOAT_EQ(engine.meter, 0.9f);
    EXPECT_FLOAT_EQ(engine.displayPos[0], 0.25f);
    EXPECT_FLOAT_EQ(engine.displayWarp[1], -0.5f);
}
