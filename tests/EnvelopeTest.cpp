#include "engine/Envelope.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(Envelope, AttackReachesOneAfterItsTime)
{
    zarvo::Envelope env;
    env.prepare(48000.0f);
    env.setParameters(0.01f, 0.6f, 0.5f, 0.4f);
    env.start();
    int reached = 0;
    for (int i = 1; i <= 1000 && reached == 0; ++i)
    {
        env.step();
        if (env.level >= 1.0f) reached = i;
    }
    EXPECT_NEAR(reached, 480, 1);
    env.step();
    EXPECT_LT(env.level, 1.0f);
    EXPECT_EQ(env.stage, zarvo::Envelope::decay);
}

TEST(Envelope, DecayAndReleaseEndAfterTheirTimes)
{
    struct Case { float sustain; float from; float release; int expected; };
    // Release from 0.1 takes ln(1001)/ln(10001) of the release time.
    const Case cases[] = {
        { 0.0f, 1.0f, 0.5f, 24000 },
        { 0.0f, 0.1f, 0.5f, int(24000 * std::log(1001.0) / std::log(10001.0)) },
    };
    for (const Case& c : cases)
    {
        zarvo::Envelope env;
        env.prepare(48000.0f);
        env.setParameters(0.01f, 0.1f, c.sustain, c.release);
        env.level = c.from;
        env.noteOff();
        env.stage = zarvo::Envelope::release;
        int n = 0;
        while (!env.step() && n < 100000) ++n;
        EXPECT_NEAR(n, c.expected, 3);
    }

    zarvo::Envelope env;
    env.prepare(48000.0f);
    env.setParameters(0.01f, 0.1f, 0.0f, 0.1f);
    env.level = 1.0f;
    env.stage = zarvo::Envelope::decay;
    int n = 0;
    while (env.stage == zarvo::Envelope::decay) { env.step(); ++n; }
    EXPECT_NEAR(n, 4800, 2);
    EXPECT_EQ(env.level, 0.0f);
    EXPECT_EQ(env.stage, zarvo::Envelope::sustain);
}

TEST(Envelope, LongDecayArrivesAtAHighSustainLevel)
{
    for (const float decay : { 0.6f, 10.0f })
    {
        zarvo::Envelope env;
        env.prepare(48000.0f);
        env.setParameters(0.01f, decay, 0.85f, 0.1f);
        env.level = 1.0f;
        env.stage = zarvo::Envelope::decay;
        const int limit = int(decay * 48000.0f);   // the whole decay time
        for (int i = 0; i < limit && env.stage == zarvo::Envelope::decay; ++i)
            env.step();
        EXPECT_EQ(env.stage, zarvo::Envelope::sustain) << decay;
        EXPECT_FLOAT_EQ(env.level, 0.85f);
    }
}

TEST(Envelope, SustainOneEndsDecayAtOnceAndSustainChangesGlide)
{
    zarvo::Envelope env;
    env.prepare(48000.0f);
    env.setParameters(0.01f, 0.5f, 1.0f, 0.1f);
    env.level = 1.0f;
    env.stage = zarvo::Envelope::decay;
    env.step();
    EXPECT_EQ(env.stage, zarvo::Envelope::sustain);

    env.setParameters(0.01f, 0.5f, 0.5f, 0.1f);
    env.step();
    EXPECT_NEAR(env.level, 1.0f - 0.5f * 0.002f, 1e-6f);
}
