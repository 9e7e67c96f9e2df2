// An idle engine stops computing once nothing it holds can be heard, and a
// note after that sounds as if it had never stopped.

#include "engine/Engine.h"
#include "support/RealtimeScope.h"
#include "support/Measure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace p = zarvo::p;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kChord[4] = { 48, 55, 60, 64 };

struct Scene
{
    const char* name;
    std::function<void(zarvo::Engine&)> setup;
    double tailSeconds;   // enough for the tail to die away and the engine to fall asleep
};

const Scene kScenes[] = {
    { "default patch", [](zarvo::Engine&) {}, 12.0 },
    // Every free-running modulation a sleeping engine must carry on: both
    // LFOs (a sine on pitch and cutoff, sample and hold on a position), the
    // chorus sweep, the reverb's line modulation, and the echo.
    { "modulated, every effect", [](zarvo::Engine& e) {
          e.params[p::mlfop] = 0.5f;
          e.params[p::mlfof] = 0.4f;
          e.params[p::lrate] = 3.7f;
          e.params[p::l2shape] = 4.0f;
          e.params[p::l2rate] = 5.3f;
          e.params[p::al2pos] = 0.8f;
          e.params[p::chorus] = 0.6f;
          e.params[p::dmix] = 0.4f;
          e.params[p::dfb] = 0.5f;
          e.params[p::rmix] = 0.5f;
      },
      16.0 },
};

// Renders with the same calls an engine that sleeps and one that never does.
struct Pair
{
    zarvo::Engine sleeping, awake;

    explicit Pair(const Scene& scene)
    {
        awake.sleeps = false;
        for (zarvo::Engine* e : { &sleeping, &awake })
        {
            scene.setup(*e);
            e->prepare(kRate, 256);
        }
    }
    void notes(bool on)
    {
        for (zarvo::Engine* e : { &sleeping, &awake })
            for (const int note : kChord)
                on ? e->noteOn(note, 0.8f) : e->noteOff(note);
    }
    // Returns the largest difference between the two over the render.
    float render(double seconds, std::vector<float>* sleptOut = nullptr, std::vector<float>* awakeOut = nullptr)
    {
        const int n = static_cast<int>(seconds * kRate);
        const auto a = testsupport::render(sleeping, n);
        const auto b = testsupport::render(awake, n);
        float most = 0.0f;
        for (size_t i = 0; i < a.left.size(); ++i)
            most = std::max({ most, std::fabs(a.left[i] - b.left[i]), std::fabs(a.right[i] - b.right[i]) });
        if (sleptOut) sleptOut->insert(sleptOut->end(), a.left.begin(), a.left.end());
        if (awakeOut) awakeOut->insert(awakeOut->end(), b.left.begin(), b.left.end());
        return most;
    }
};

} // namespace

TEST(EngineSleep, SleepsAfterTheTailAndWakesAsIfItNeverSlept)
{
    for (const Scene& scene : kScenes)
    {
        SCOPED_TRACE(scene.name);
        Pair pair(scene);
        pair.notes(true);
        EXPECT_EQ(pair.render(0.5), 0.0f);
        pair.notes(false);
        // Falling asleep only drops what lies far below the 24-bit floor.
        EXPECT_LT(pair.render(scene.tailSeconds), 1.0e-8f);
        ASSERT_TRUE(pair.sleeping.asleep);
        EXPECT_LT(pair.render(1.3), 1.0e-8f);   // asleep: silence, and the modulation moves on

        pair.notes(true);
        std::vector<float> slept, awake;
        pair.render(1.0, &slept, &awake);
        EXPECT_FALSE(pair.sleeping.asleep);
        EXPECT_LT(testsupport::differenceDb(slept, awake), -120.0);
        EXPECT_EQ(pair.sleeping.modulation.lfoPhase, pair.awake.modulation.lfoPhase);
        EXPECT_EQ(pair.sleeping.modulation.lfo2Held, pair.awake.modulation.lfo2Held);
        EXPECT_EQ(pair.sleeping.chorus.phase, pair.awake.chorus.phase);
    }
}

// A long reverb and a long echo feedback ring for many seconds below the
// level of the notes; sleeping must wait for all of it.
TEST(EngineSleep, NeverCutsAnAudibleTail)
{
    const Scene longTails[] = {
        { "long reverb", [](zarvo::Engine& e) { e.params[p::rmix] = 1.0f; e.params[p::rdecay] = 12.0f; e.params[p::chorus] = 0.0f; }, 0.0 },
        { "long echo", [](zarvo::Engine& e) { e.params[p::dmix] = 1.0f; e.params[p::dfb] = 1.0f; e.params[p::dsync] = 6.0f; e.params[p::rmix] = 0.0f; }, 0.0 },
    };
    for (const Scene& scene : longTails)
    {
        SCOPED_TRACE(scene.name);
        Pair pair(scene);
        pair.notes(true);
        pair.render(0.3);
        pair.notes(false);
        for (int second = 0; second < 40; ++second)
        {
            std::vector<float> slept, awake;
            const float most = pair.render(1.0, &slept, &awake);
            ASSERT_LT(most, 1.0e-8f) << "second " << second;
            if (pair.sleeping.asleep)
                ASSERT_LT(testsupport::peak(awake), 1.0e-7f) << "asleep at second " << second << " while the tail sounds";
        }
    }
}

// The engine decides at fixed points of its own sample count: the same song
// renders bit for bit the same at any block size, through sleep and waking by
// a note and by a parameter change. Asleep, it allocates nothing either.
TEST(EngineSleep, RendersTheSameAtEveryBlockSizeThroughSleepAndWaking)
{
    const auto song = [](int block) {
        zarvo::Engine engine;
        kScenes[1].setup(engine);
        engine.prepare(kRate, block);
        const size_t total = static_cast<size_t>(19 * kRate);
        std::vector<float> out(2 * total);   // left, then right
        std::vector<float> l(static_cast<size_t>(block)), r(static_cast<size_t>(block));
        size_t written = 0;
        bool slept = false;
        testsupport::RealtimeScope scope;
        const auto play = [&](double seconds) {
            const int n = static_cast<int>(seconds * kRate);
            for (int done = 0; done < n; done += block)
            {
                const int count = std::min(block, n - done);
                engine.process(l.data(), r.data(), count);
                std::copy(l.begin(), l.begin() + count, out.begin() + static_cast<long>(written));
                std::copy(r.begin(), r.begin() + count, out.begin() + static_cast<long>(total + written));
                written += static_cast<size_t>(count);
                slept = slept || engine.asleep;
            }
        };
        for (const int note : kChord) engine.noteOn(note, 0.8f);
        play(0.25);
        for (const int note : kChord) engine.noteOff(note);
        play(16.0);
        engine.params[p::cutoff] = 900.0f;   // wakes it, with nothing to play
        play(2.0);
        engine.noteOn(67, 0.9f);
        play(0.5);
        EXPECT_EQ(scope.allocations(), 0) << "block " << block;
        EXPECT_EQ(scope.locks(), 0) << "block " << block;
        EXPECT_TRUE(slept) << "block " << block;
        return out;
    };
    const std::vector<float> reference = song(256);
    for (const int block : { 5, 64, 1000, 4096 })
        EXPECT_TRUE(song(block) == reference) << "block " << block;
}
