#include "effects/Chorus.h"
#include "effects/EchoRun.h"
#include "effects/ReverbRun.h"
#include "dsp/CubicSpan.h"
#include "dsp/DspMath.h"
#include "engine/Engine.h"
#include "support/Measure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace p = zarvo::p;

namespace
{
// Several expectations hold literal sample counts worked out for this rate, such as 1444 for the
// chorus line and 242 for a 5 ms echo, so changing it means recalculating them.
constexpr float kRate = 48000.0f;

// Both channels start as silence with equal length. The tests hand their data pointers to run or
// process, which overwrite them, so after a call the buffer holds output and no longer the input.
struct Signal
{
    std::vector<float> left, right;
    explicit Signal(int n) : left(size_t(n), 0.0f), right(size_t(n), 0.0f) {}
};

// The comparison is strict and ignores sign. A result of -1 means that nothing exceeded the
// threshold, so callers check a lower bound on the index before they trust it.
int firstAbove(const std::vector<float>& x, float threshold, int from = 0)
{
    for (int i = from; i < int(x.size()); ++i)
        if (std::fabs(x[size_t(i)]) > threshold) return i;
    return -1;
}

// The range is half open. On equal magnitudes the earliest index wins, because only a strictly
// larger sample replaces the best one, and an empty range gives back its start.
int loudestIn(const std::vector<float>& x, int from, int to)
{
    int best = from;
    for (int i = from; i < to; ++i)
        if (std::fabs(x[size_t(i)]) > std::fabs(x[size_t(best)])) best = i;
    return best;
}

// Overwrites the range with repeatable noise in -amplitude..amplitude. The seed is passed by
// value, so two calls with the same seed give the same samples, which the equality tests rely on.
// It must not be 0, since an xorshift generator stays at 0 and the noise would become a constant
// -amplitude.
void noise(Signal& s, int from, int to, float amplitude, std::uint32_t seed = 99u)
{
    for (int i = from; i < to; ++i)
    {
        seed = zarvo::xorshift32(seed);
        // Dividing by 2^31 maps the 32-bit state to 0..2 and the subtraction centres it: a state
        // of 2^31 gives 0, and 3 * 2^30 gives 0.5 times the amplitude.
        s.left[size_t(i)] = amplitude * (float(seed) / 2147483648.0f - 1.0f);
        // A second draw for each frame makes the two channels differ, so mixed-up sides would show
        // in the comparisons.
        seed = zarvo::xorshift32(seed);
        s.right[size_t(i)] = amplitude * (float(seed) / 2147483648.0f - 1.0f);
    }
}
} // namespace

TEST(DelayLine, SpanReadsEqualSingleReadsAcrossTheWrap)
{
    ferrowind::DelayLine line;
    line.prepare(100);
    for (int i = 0; i < 190; ++i) line.push(std::sin(0.37f * float(i)));   // write index now 90
    float distance[ferrowind::DelayLine::kMaxSpan];
    for (int j = 0; j < ferrowind::DelayLine::kMaxSpan; ++j)
    {
        // Crosses index 0 and the end; below the line's length, as a read must be.
        const float t = float(j) / float(ferrowind::DelayLine::kMaxSpan);
        distance[j] = 1.0f + 80.0f * t + 16.0f * t * t;
    }
    float span[ferrowind::DelayLine::kMaxSpan];
    ferrowind::readCubicSpan<4>(line, distance, ferrowind::DelayLine::kMaxSpan, span);
    for (int j = 0; j < ferrowind::DelayLine::kMaxSpan; ++j)
    {
        const int write = (line.write + j) % line.size();
        EXPECT_EQ(span[j], line.readCubic(float(write) - distance[j])) << j;
    }
}

// Reads placed exactly at the line's ends, where a position wraps: a line
// holding whole cycles of a sine is periodic, so every read must land on
// that sine, however the position was rounded on its way there.
TEST(DelayLine, ReadsAtTheWrapLieOnTheSignal)
{
    constexpr int n = 1444;   // the chorus line at 48 kHz
    constexpr double cycles = 40.0;
    ferrowind::DelayLine line;
    line.prepare(n);
    for (int i = 0; i < n; ++i) line.push(float(std::sin(2.0 * M_PI * cycles * i / n)));
    const auto truth = [&](float position) { return std::sin(2.0 * M_PI * cycles * double(position) / n); };
    const float nF = float(n);
    const float hair = -1.0e-5f;   // wrapped up by n it rounds to n itself
    ASSERT_EQ(hair + nF, nF);
    struct Case
    {
        const char* what;
        float position;
    };
    const Case linear[] = {
        { "zero", 0.0f },
        { "just above zero", 1.0e-5f },
        { "a hair below zero, wrapped", hair + nF },
        { "the length itself", nF },
        { "the last point", nF - 1.0f },
        { "between the last point and the first", nF - 0.5f },
        { "the largest float below the length", std::nextafter(nF, 0.0f) },
    };
    for (const Case& c : linear)
    {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(line.readLinear(c.position), truth(c.position), 0.012);   // a chord's sag at 40 cycles
    }
    const Case cubic[] = {
        { "zero", 0.0f },
        { "a hair below zero", hair },
        { "the smallest float below zero", -std::numeric_limits<float>::denorm_min() },
        { "one below zero", -1.0f },
        { "the last point", nF - 1.0f },
        { "between the last point and the first", nF - 0.5f },
        { "the largest float below the length", std::nextafter(nF, 0.0f) },
        { "a line length below zero", -nF },
    };
    for (const Case& c : cubic)
    {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(line.readCubic(c.position), truth(c.position), 1.0e-4);
        // The span read measures from the write index, here 0.
        const float distance = -c.position;
        float span = 0.0f;
        ferrowind::readCubicSpan<4>(line, &distance, 1, &span);
        EXPECT_NEAR(span, truth(c.position), 1.0e-4);
    }
}

TEST(Chorus, AtOrBelowThresholdPassesInputBitForBitAndFreezes)
{
    zarvo::Chorus chorus;
    chorus.prepare(kRate);
    chorus.phase = 0.3f;
    // 0.001 is the threshold itself and must still count as off. One chorus serves both amounts,
    // so the checks after the loop cover both passes.
    for (const float amount : { 0.0f, 0.001f })
    {
        const auto s = chorus.setup(amount);
        std::vector<float> l(100), r(100);
        for (size_t i = 0; i < l.size(); ++i)
        {
            l[i] = std::sin(float(i)) * 0.37f;
            r[i] = -l[i];
        }
        const auto inL = l, inR = r;
        chorus.process(s, l.data(), r.data(), int(l.size()));
        EXPECT_EQ(l, inL);
        EXPECT_EQ(r, inR);
    }
    // The phase and the write index must not move while the effect is off, so bypassing has to
    // skip the processing entirely and not merely mix it at zero.
    EXPECT_EQ(chorus.phase, 0.3f);
    EXPECT_EQ(chorus.left.write, 0);
}

TEST(Chorus, MonoInputComesOutStereoWithCrossFedTaps)
{
    zarvo::Chorus chorus;
    chorus.prepare(kRate);
    ASSERT_EQ(chorus.left.size(), 1444);
    const auto s = chorus.setup(1.0f);
    std::vector<float> l(4800), r(4800);
    l[0] = r[0] = 1.0f;
    chorus.process(s, l.data(), r.data(), 4800);
    EXPECT_FLOAT_EQ(l[0], 0.7f);   // dry gain at full chorus; the taps are still empty
    // The impulse comes back 5.2..10.8 ms later: at 0.56 on its own tap,
    // -0.14 through the cross-feed, and at different times on the two sides.
    const int arrivalL = firstAbove(l, 1e-6f, 1);
    // At 48 kHz the range is 249 to 518 samples, and one extra on each side allows for the
    // interpolation spreading the impulse over neighbouring samples.
    ASSERT_GE(arrivalL, int(0.0052f * kRate) - 1);
    ASSERT_LE(arrivalL, int(0.0108f * kRate) + 1);
    float most = 0.0f, least = 0.0f;
    for (float v : l) { most = std::max(most, v); least = std::min(least, v); }
    // The taps must never exceed the dry peak of 0.7 nor go below the cross-fed -0.14, so this
    // also catches overshoot or two taps adding up on one sample.
    EXPECT_LE(most, 0.7f);
    EXPECT_GE(least, -0.14f);
    EXPECT_NE(l, r);
}

// The chorus writes a piece ahead of its reads; that must not change a sample.
TEST(Chorus, OneCallEqualsSampleBySample)
{
    // Each call builds a fresh chorus and the same default-seeded noise, so the chunk size is the
    // only difference between renders. The last chunk is cut to what is left.
    auto render = [](int chunk) {
        zarvo::Chorus chorus;
        chorus.prepare(kRate);
        const auto s = chorus.setup(0.8f);
        Signal sig(6000);
        noise(sig, 0, 6000, 0.5f);
        for (int done = 0; done < 6000; done += chunk)
            chorus.process(s, sig.left.data() + done, sig.right.data() + done, std::min(chunk, 6000 - done));
        return sig;
    };
    const Signal whole = render(6000), single = render(1);
    EXPECT_EQ(whole.left, single.left);
    EXPECT_EQ(whole.right, single.right);
}

TEST(Chorus, PrepareAtAnotherRateRescalesTheLineAndKeepsThePhase)
{
    zarvo::Chorus chorus;
    // Set before the first prepare, so the final check covers two calls. The expected sizes follow
    // 0.03 * rate + 4: 1323 + 4 at 44.1 kHz and 2880 + 4 at 96 kHz.
    chorus.phase = 0.42f;
    chorus.prepare(44100.0f);
    EXPECT_EQ(chorus.left.size(), 1327);
    chorus.prepare(96000.0f);
    EXPECT_EQ(chorus.right.size(), 2884);
    EXPECT_EQ(chorus.phase, 0.42f);
}

TEST(Echo, RepeatComesAfterTheNoteValueAtTheTempo)
{
    // Indexed by the value of the dsync parameter, in quarter-note beats, so the order must match
    // the synthesizer's own list. Index 1 at tempo 120 is 1.5 * 500 = 750 ms.
    const float beats[7] = { 1.0f, 1.5f, 0.5f, 0.75f, 0.33333334f, 0.25f, 2.0f };
    for (const float tempo : { 120.0f, 97.0f })
        for (int note = 0; note < 7; ++note)
        {
            zarvo::Engine engine;
            engine.prepare(kRate, 256);
            engine.setTempo(tempo);
            engine.params[p::dsync] = float(note);
            engine.params[p::dmix] = 1.0f;
            // Without feedback there is one repeat, so the loudest sample after the click can only
            // be that one.
            engine.params[p::dfb] = 0.0f;
            engine.params[p::chorus] = 0.0f;
            engine.params[p::rmix] = 0.0f;
            // A click: the shortest envelope on a sine.
            engine.params[p::aa] = engine.params[p::ad] = engine.params[p::ar] = 0.001f;
            engine.params[p::as] = 0.0f;
            engine.params[p::blvl] = 0.0f;
            engine.params[p::uni] = 0.0f;
            engine.noteOn(90, 1.0f);
            const float ms = 60000.0f / tempo * beats[note];
            // For 750 ms this gives 36000 + 2. Even the shortest case, a quarter beat at 120, is
            // 6000 samples, far beyond the 480 set aside for the dry click.
            const int expected = int(ms * 0.001f * kRate) + 2;
            const auto out = testsupport::render(engine, expected + 2400);
            const float dry = testsupport::peak(out.left, 0, 480);
            const int peakAt = loudestIn(out.left, 480, expected + 2400);
            // The click peaks a little after the note starts, and its repeat peaks by the same
            // amount later, so the dry peak's index is added before comparing.
            EXPECT_NEAR(peakAt, expected + loudestIn(out.left, 0, 480), 3) << note << " at " << tempo;
            EXPECT_GT(testsupport::peak(out.left, 480), 0.3f * dry);
        }
}

TEST(Echo, TimeIsHeldBetweenFiveMillisecondsAndTheCap)
{
    struct Case { float timeMs; int expected; };
    // 1 ms is raised to 5 ms, which is 240 + 2 samples. 4000 ms is lowered to the echo's own limit
    // of 2500 ms, which is 120000 + 2. That limit is higher than the one the synthesizer applies
    // below.
    const Case cases[] = { { 1.0f, 242 }, { 4000.0f, 120002 } };
    for (const Case& c : cases)
    {
        ferrowind::echo::Engine echo;
        echo.prepare(kRate);
        Signal s(c.expected + 100);
        s.left[0] = 1.0f;
        echo.run(s.left.data(), s.right.data(), int(s.left.size()), { c.timeMs, 0.0f, 0.5f, 1.2f, true });
        EXPECT_NEAR(loudestIn(s.left, 10, int(s.left.size())), c.expected, 1) << c.timeMs;
    }

    // The synthesizer caps at 2400 ms: "1/2" at 30 beats per minute asks for 4000.
    zarvo::Engine engine;
    engine.prepare(kRate, 4096);
    engine.setTempo(30.0f);
    engine.params[p::dsync] = 6.0f;
    engine.params[p::dmix] = 1.0f;
    engine.params[p::rmix] = engine.params[p::chorus] = 0.0f;
    engine.params[p::aa] = engine.params[p::ad] = engine.params[p::ar] = 0.001f;
    engine.params[p::as] = 0.0f;
    engine.params[p::blvl] = 0.0f;
    engine.params[p::uni] = 0.0f;
    engine.noteOn(90, 1.0f);
    const auto out = testsupport::render(engine, int(2.5f * kRate), 4096);
    const int dry = loudestIn(out.left, 0, 480);
    // Measured between the two peaks, so the click's own rise time cancels. The repeat is due
    // 115202 samples after the dry peak, which just fits into the 120000 rendered.
    EXPECT_NEAR(loudestIn(out.left, 4800, int(out.left.size())) - dry, int(2.4f * kRate) + 2, 3);
}

TEST(Echo, RepeatsAlternateSidesAndDecay)
{
    ferrowind::echo::Engine echo;
    echo.prepare(kRate);
    // 4800 samples for 100 ms plus the two extra, or 4802. Repeat number k is looked for around k
    // * d, so an error here would grow with each repeat.
    const int d = int(0.1f * kRate) + 2;
    Signal s(6 * d);
    s.left[0] = 1.0f;
    echo.run(s.left.data(), s.right.data(), 6 * d, { 100.0f, 0.92f * 0.8f, 0.5f, 1.2f, true });
    // Higher than any expected level, so the first repeat passes the decay check and sets the
    // level that the next ones must stay below.
    float previous = 10.0f;
    for (int repeat = 1; repeat <= 4; ++repeat)
    {
        const int from = repeat * d - 20, to = repeat * d + 40;
        const float l = testsupport::peak(s.left, from, to), r = testsupport::peak(s.right, from, to);
        // Odd repeats belong on the left and even ones on the right. The other side need not be
        // silent, since widening leaks some signal across, hence a factor of 5 and not a test for
        // zero.
        const bool leftSide = repeat % 2 == 1;
        EXPECT_GT(leftSide ? l : r, 5.0f * (leftSide ? r : l)) << repeat;
        EXPECT_LT(std::max(l, r), previous);
        previous = std::max(l, r);
    }
    EXPECT_NEAR(testsupport::peak(s.left, d - 20, d + 20), 0.5f * 1.1f, 0.02f);   // half the mono sum, widened
}

TEST(Echo, FullFeedbackWithLoudInputStaysBoundedAndDecays)
{
    ferrowind::echo::Engine echo;
    echo.prepare(kRate);
    const int n = int(12.0f * kRate);
    Signal s(n);
    noise(s, 0, int(kRate), 3.0f);
    echo.run(s.left.data(), s.right.data(), n, { 250.0f, 0.92f, 0.5f, 1.2f, true });
    EXPECT_TRUE(testsupport::allFinite(s.left));
    // Past the first repeat only saturated feedback circulates (at most 0.87 a line).
    EXPECT_LT(testsupport::peak(s.left, int(1.3f * kRate)), 1.2f);
    EXPECT_LT(testsupport::rms(s.left, n - int(kRate)), 0.1f * testsupport::rms(s.left, int(kRate), 2 * int(kRate)));
    // The ceiling of the saturation, 1 / 1.15 or about 0.87, is what bounds each line however loud
    // the input is.
    EXPECT_NEAR(ferrowind::echo::satAnalog(100.0f), 1.0f / 1.15f, 1e-6f);
}

// The echo's saturation follows the library's tanh to a few float steps
// everywhere, odd and bounded, without calling it.
TEST(Echo, SaturationFollowsTanh)
{
    double worst = 0.0;
    for (float x = -12.0f; x <= 12.0f; x += 0.000731f)
    {
        const double want = std::tanh(double(x));
        // The error is relative to the true value, so small inputs are held to the same standard
        // as large ones. The 1e-30 floor prevents a division by zero should x land on 0.
        worst = std::max(worst, std::fabs(double(zarvo::tanhApprox(x)) - want) / std::max(std::fabs(want), 1e-30));
        ASSERT_EQ(zarvo::tanhApprox(-x), -zarvo::tanhApprox(x)) << x;
        ASSERT_LE(std::fabs(zarvo::tanhApprox(x)), 1.0f) << x;
    }
    EXPECT_LT(worst, 4e-7);
    EXPECT_EQ(zarvo::tanhApprox(0.0f), 0.0f);
    EXPECT_EQ(zarvo::tanhApprox(100.0f), 1.0f);
}

TEST(Echo, TailRunsOnAfterTheLevelGoesToZero)
{
    ferrowind::echo::Engine echo;
    echo.prepare(kRate);
    const int block = 4800;
    Signal s(block);
    s.left[0] = 1.0f;
    echo.run(s.left.data(), s.right.data(), block, { 60.0f, 0.9f, 0.5f, 1.2f, true });

    Signal off(block * 4);
    echo.run(off.left.data(), off.right.data(), block * 4, { 60.0f, 0.9f, 0.0f, 1.2f, false });
    // Only the last of the four blocks is checked, which gives the level time to fade out after
    // the switch.
    EXPECT_LT(testsupport::peak(off.left, block * 3), 1e-4f);   // silent while off...

    Signal on(block);
    // This block covers samples 24000 to 28800 since the impulse. Repeats come about every 2882
    // samples, so the ninth falls near 25938, and being odd it is on the left, the side checked
    // next.
    echo.run(on.left.data(), on.right.data(), block, { 60.0f, 0.9f, 0.5f, 1.2f, true });
    EXPECT_GT(testsupport::peak(on.left), 1e-3f);   // ...but the repeats kept circulating
}

// Switched off with nothing in its lines, the echo passes its input bit for
// bit; its time still glides meanwhile, so a repeat after switching on comes
// at the time set while it was off.
TEST(Echo, OffAndSilentPassesInputAndKeepsGliding)
{
    ferrowind::echo::Engine echo;
    echo.prepare(kRate);
    const int n = int(kRate);
    Signal s(n);
    noise(s, 0, n, 0.5f);
    const Signal dry = s;
    echo.run(s.left.data(), s.right.data(), n / 2, { 100.0f, 0.5f, 0.0f, 1.2f, false });
    // The second half asks for 400 ms while the echo is still off, leaving half a second for the
    // time to move there from 100 ms.
    echo.run(s.left.data() + n / 2, s.right.data() + n / 2, n - n / 2, { 400.0f, 0.5f, 0.0f, 1.2f, false });
    EXPECT_EQ(s.left, dry.left);
    EXPECT_EQ(s.right, dry.right);

    Signal on(n);
    on.left[0] = 1.0f;
    echo.run(on.left.data(), on.right.data(), n, { 400.0f, 0.5f, 0.5f, 1.2f, true });
    // The repeat is due near 19200. The window skips the dry impulse and ends at 24000, before a
    // second repeat near 38400.
    const int repeat = loudestIn(on.left, 100, n / 2);
    EXPECT_NEAR(repeat, int(0.4f * kRate), 12);   // the last 0.1 ms of the glide remains
}

TEST(Reverb, FirstWetSoundArrivesAfterPreDelayAndTheShortestLine)
{
    // The product's 25 ms, and pre-delays shorter than a piece, whose reads
    // wait on the piece's own pushes.
    for (const float preDelayMs : { 25.0f, 0.0f, 0.4f })
    {
        SCOPED_TRACE(preDelayMs);
        ferrowind::reverb::Engine reverb;
        reverb.prepare(kRate, 256);
        ferrowind::reverb::Params params;
        params.mix = 0.5f;
        params.enabled = true;
        params.preDelayMs = preDelayMs;
        Signal s(4800);
        s.left[0] = 1.0f;
        for (int done = 0; done < 4800; done += 256)
            reverb.run(s.left.data() + done, s.right.data() + done, std::min(256, 4800 - done), params);
        s.left[0] -= 1.0f;   // the dry impulse

        const int arrival = firstAbove(s.left, 1e-7f);
        const float expected = (0.001f * preDelayMs + 0.0293f) * kRate + 2.0f;
        EXPECT_GE(arrival, int(expected - 0.00036f * kRate) - 2);
        EXPECT_LE(arrival, int(expected + 0.00036f * kRate) + 2);
        const int at = loudestIn(s.left, arrival, arrival + 10);
        EXPECT_NEAR(s.left[size_t(at)] / s.right[size_t(at)], -1.15f / 0.15f, 0.01f);
    }
}

TEST(Reverb, DecayTimeSetsHowLongTheTailLasts)
{
    auto tailDb = [](float decay) {
        ferrowind::reverb::Engine reverb;
        reverb.prepare(kRate, 512);
        ferrowind::reverb::Params params;
        params.mix = 0.5f;
        params.decaySeconds = decay;
        params.enabled = true;
        const int n = int(1.5f * kRate);
        Signal s(n);
        noise(s, 0, 4800, 0.5f);
        reverb.run(s.left.data(), s.right.data(), n, params);
        // The early window begins right where the noise ends and the late one begins a second
        // after it, so the result is roughly the decay in dB per second. A 0.2 s decay time would
        // ideally give -300.
        const float early = testsupport::rms(s.left, 4800, 9600);
        const float late = testsupport::rms(s.left, int(1.1f * kRate), int(1.2f * kRate));
        // The added 1e-12 keeps the logarithm finite when the tail has reached zero, at -240 dB.
        return 20.0f * std::log10(late / early + 1e-12f);
    };
    EXPECT_LT(tailDb(0.2f), -60.0f);
    EXPECT_LT(tailDb(0.1f), -60.0f);        // below the range acts as 0.2 s
    EXPECT_GT(tailDb(12.0f), -20.0f);   // damping takes the highs first
    EXPECT_NEAR(tailDb(40.0f), tailDb(20.0f), 0.01f);   // above the range acts as 20 s
}

TEST(Reverb, LoudInputCannotMakeTheLoopBlowUp)
{
    ferrowind::reverb::Engine reverb;
    reverb.prepare(kRate, 1024);
    ferrowind::reverb::Params params;
    params.mix = 0.5f;
    params.decaySeconds = 20.0f;
    params.enabled = true;
    const int n = int(4.0f * kRate);
    Signal s(n);
    noise(s, 0, int(kRate), 1000.0f);
    for (int done = 0; done < n; done += 1024)
        reverb.run(s.left.data() + done, s.right.data() + done, std::min(1024, n - done), params);
    EXPECT_TRUE(testsupport::allFinite(s.left));
    EXPECT_TRUE(testsupport::allFinite(s.right));
    // Measured only after the noise has stopped, because the buffer also holds the dry signal at
    // an amplitude of 1000.
    EXPECT_LT(testsupport::peak(s.left, int(kRate)), 8.0f);   // lines are limited toward +-2
}

TEST(Reverb, FreezeHoldsTheTail)
{
    ferrowind::reverb::Engine reverb;
    reverb.prepare(kRate, 512);
    ferrowind::reverb::Params params;
    params.mix = 0.5f;
    params.decaySeconds = 1.0f;
    params.enabled = true;
    Signal in(static_cast<int>(kRate));
    noise(in, 0, int(kRate), 0.3f);
    // Fills the reverb with one second of sound first, since freezing an empty one would leave
    // nothing to hold.
    reverb.run(in.left.data(), in.right.data(), int(kRate), params);

    params.freeze = true;
    const int n = int(6.0f * kRate);
    Signal held(n);
    noise(held, 0, n, 0.3f, 7u);   // input keeps coming but the gate is closed
    Signal heldCopy = held;
    reverb.run(held.left.data(), held.right.data(), n, params);
    // Removes the dry input, which still passes while frozen. What is left is the held tail alone,
    // and without this step the steady noise would hide a tail that had died.
    for (int i = 0; i < n; ++i)
        held.left[size_t(i)] -= heldCopy.left[size_t(i)];
    const float early = testsupport::rms(held.left, int(0.5f * kRate), int(1.5f * kRate));
    const float late = testsupport::rms(held.left, int(5.0f * kRate), n);
    EXPECT_GT(early, 0.01f);
    // A ratio of 0.3 allows a loss of about 10 dB between the two windows.
    EXPECT_GT(late / early, 0.3f);   // a 1 s reverb would be 300 dB down by now
}

// Also at 8 kHz, where the shortest diffuser holds fewer samples than the
// reverb takes at once.
TEST(Reverb, ChunkSplitDoesNotChangeTheResult)
{
    for (const float rate : { kRate, 8000.0f })
    {
        SCOPED_TRACE(rate);
        auto renderSplit = [rate](int chunk) {
            ferrowind::reverb::Engine reverb;
            reverb.prepare(rate, 4096);
            ferrowind::reverb::Params params;
            params.mix = 0.4f;
            params.enabled = true;
            const int n = 20000;
            Signal s(n);
            noise(s, 0, 3000, 0.5f);
            for (int done = 0; done < n; done += chunk)
                reverb.run(s.left.data() + done, s.right.data() + done, std::min(chunk, n - done), params);
            return s.left;
        };
        const auto whole = renderSplit(20000);
        EXPECT_EQ(renderSplit(1), whole);
        EXPECT_EQ(renderSplit(64), whole);
        // 777 does not divide 20000, so its last call is a short one of 575 samples. Exact
        // equality means that no internal step may depend on where a call begins.
        EXPECT_EQ(renderSplit(777), whole);
    }
}

// Switched off at mix 0 with its tail below the faint level, the reverb
// rests, and gives exactly the samples of one that never rests: from the
// start, after a tail has died away (denormals flushed, as the processor
// renders), while its output gain glides, and when it is switched back on
// (the cleared tail, far under hearing, is all that may differ).
TEST(Reverb, RestingAtMixZeroChangesNoSample)
{
    // Stays in force until the test returns, so both reverbs render every step under the same
    // floating-point mode.
    const testsupport::FlushToZero flush;
    struct Step
    {
        float seconds, mix, gainDb;
        bool enabled, resting;   // whether the reverb rests at the step's end
    };
    const struct
    {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        { "never on", { { 1.0f, 0.0f, 0.0f, false, true } } },
        { "after a tail", { { 0.5f, 0.5f, 0.0f, true, false }, { 8.0f, 0.0f, 0.0f, false, true }, { 1.0f, 0.4f, 0.0f, true, false } } },
        { "gain gliding", { { 1.0f, 0.0f, -6.0f, false, true }, { 0.01f, 0.0f, 6.0f, false, true }, { 0.5f, 0.3f, 6.0f, true, false } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ferrowind::reverb::Engine resting, awake;
        // Turns resting off for the reference, which therefore computes every sample. The two
        // objects must otherwise be treated alike, call for call.
        awake.rests = false;
        for (auto* r : { &resting, &awake })
            r->prepare(kRate, 256);
        std::uint32_t seed = 5u;
        for (const Step& step : c.steps)
        {
            ferrowind::reverb::Params params;
            params.mix = step.mix;
            params.gainDb = step.gainDb;
            params.decaySeconds = 1.5f;
            params.enabled = step.enabled;
            const int n = int(step.seconds * kRate);
            Signal a(n);
            // The seed moves on with each step so that no noise is reused, and the copy below
            // gives both reverbs the same input.
            noise(a, 0, n, 0.3f, seed++);
            Signal b = a;
            for (int done = 0; done < n; done += 256)
            {
                const int count = std::min(256, n - done);
                resting.run(a.left.data() + done, a.right.data() + done, count, params);
                awake.run(b.left.data() + done, b.right.data() + done, count, params);
            }
            float worst = 0.0f;
            for (size_t i = 0; i < a.left.size(); ++i)
                worst = std::max({ worst, std::fabs(a.left[i] - b.left[i]), std::fabs(a.right[i] - b.right[i]) });
            EXPECT_LT(worst, zarvo::kFaint) << step.seconds;
            // After a real tail, entering rest clears a faint remainder that the reference still
            // carries, so that case gets only the tolerance above. The others never held a tail
            // before resting and must match exactly.
            if (std::string(c.name) != "after a tail")
            {
                EXPECT_EQ(a.left, b.left);
                EXPECT_EQ(a.right, b.right);
            }
            EXPECT_EQ(resting.isResting(), step.resting) << step.seconds;
        }
    }
}

TEST(EffectChain, SilenceStaysSilentAndLevelZeroPassesTheDrySignal)
{
    zarvo::Engine engine;
    // The levels are set before prepare so that the engine starts at them. No note is played, so a
    // peak of exactly 0 shows that none of the effects makes sound of its own.
    engine.params[p::chorus] = 1.0f;
    engine.params[p::dmix] = 1.0f;
    engine.params[p::rmix] = 1.0f;
    engine.prepare(kRate, 256);
    const auto silent = testsupport::render(engine, 48000);
    EXPECT_EQ(testsupport::peak(silent.left), 0.0f);
    EXPECT_EQ(testsupport::peak(silent.right), 0.0f);

    // With every effect at 0 from the start, echo and reverb leave the dry sound alone.
    for (const bool effectsOff : { true, false })
    {
        zarvo::Engine e;
        e.params[p::chorus] = 0.0f;
        e.params[p::rmix] = effectsOff ? 0.0f : 0.5f;
        e.params[p::dmix] = 0.0f;
        e.prepare(kRate, 256);
        e.noteOn(60, 1.0f);
        const auto out = testsupport::render(e, 9600);
        zarvo::Engine reference;
        reference.params[p::chorus] = 0.0f;
        reference.params[p::rmix] = 0.0f;
        reference.params[p::dmix] = 0.0f;
        reference.prepare(kRate, 256);
        reference.noteOn(60, 1.0f);
        const auto dry = testsupport::render(reference, 9600);
        // Only the reverb mix can differ between the two engines. At 0 they must give identical
        // samples, and at 0.5 they must not, which shows that the comparison notices an effect
        // that is on.
        EXPECT_EQ(out.left == dry.left, effectsOff);
    }
}
