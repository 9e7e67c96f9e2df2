/*
 * Checks the envelope's timing stage by stage, then requires the faster ways of stepping voices to
 * match it exactly. The readable Envelope is the reference: the vector lanes are compared with it
 * sample by sample, and the path for a lone voice is compared with the lanes. Both comparisons
 * start from copies of the same state and allow no tolerance, because a voice may be stepped
 * either way and must sound the same. They run for each render copy that voiceStepCopies()
 * returns.
 */
#include "engine/Envelope.h"
#include "engine/VoiceRender.h"
#include "support/LaneCopies.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>

// An attack of 0.01 s is 480 samples at 48000 Hz. If the level never gets to one, reached stays 0
// and the check fails instead of looping on.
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

// Times are given for a full fall from one to zero. From 0.1 the release needs 0.7501 of its time,
// so 0.5 s becomes 18002 samples instead of 24000.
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
        // start() was never called here, so the stage is set directly to have step() run a release
        // from the chosen level.
        env.stage = zarvo::Envelope::release;
        // Counts the steps before the one that reports the end; the cap keeps a release that never
        // ends from hanging the test.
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
    // A decay to zero ends in sustain at level zero, not in idle: the key is still down, and only
    // a release ends the envelope.
    EXPECT_EQ(env.stage, zarvo::Envelope::sustain);
}

TEST(Envelope, LongDecayArrivesAtAHighSustainLevel)
{
    // Over 10 s there are 480000 steps, and near the sustain level each changes so little that
    // float rounding could swallow it. The level must still arrive in time and not stall just
    // above 0.85.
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

    // A new sustain level must not make the output jump. One step covers 0.002 of the distance
    // from 1.0 to 0.5, which gives 0.999.
    env.setParameters(0.01f, 0.5f, 0.5f, 0.1f);
    env.step();
    EXPECT_NEAR(env.level, 1.0f - 0.5f * 0.002f, 1e-6f);
}

// The render steps all voices' envelopes at once, as vector lanes; the
// envelope above is the readable formula they must follow bit for bit, each
// lane through its own stages (attack, decay, sustain, release, idle).
namespace
{
// Eight envelopes as lanes, in one render copy, against eight stepped one by one.
void expectLanesStepAsOneEnvelope(const testsupport::VoiceStepCopy& copy)
{
    SCOPED_TRACE(copy.name);
    zarvo::Voice voices[zarvo::kNumVoices];
    zarvo::Voice* lanes[zarvo::kNumVoices] = {};
    zarvo::Envelope reference[zarvo::kNumVoices];
    for (int v = 0; v < zarvo::kNumVoices; ++v)
    {
        // The null pointer leaves a gap between used lanes, so the lanes must cope with a missing
        // voice in the middle.
        if (v == 5)
            continue;   // a lane without a voice
        lanes[v] = &voices[v];
        zarvo::Envelope& e = voices[v].amp;
        e.prepare(48000.0f);
        // Each lane gets its own times, so lanes sit in different stages at the same sample: lane
        // 0 ends its attack after 48 samples, lane 7 after 384.
        e.setParameters(0.001f * float(v + 1), 0.02f * float(v + 1), 0.1f * float(v % 4), 0.03f * float(v + 1));
        e.start();
        // Copied after start(), so both sides begin with the same coefficients, level and stage.
        reference[v] = e;
    }
    zarvo::voices::EnvelopeLanes amp(lanes, &zarvo::Voice::amp);
    using I8 = zarvo::Vectors<zarvo::kNumVoices>::I;
    I8 running = {};
    // A lane mask: -1 sets every bit for a lane with a voice, 0 leaves the lane out. It is not
    // cleared when an envelope ends, so lanes are also compared while idle.
    for (int v = 0; v < zarvo::kNumVoices; ++v)
        running[v] = lanes[v] != nullptr ? -1 : 0;
    for (int i = 0; i < 20000; ++i)
    {
        if (i == 6000)   // keys up, between two pieces, as the engine lets them go
        {
            // noteOff() works on the voices, not on the lanes. The lanes must be stored first so
            // that the release starts from the current level, and loaded again afterwards to pick
            // up the new stage.
            amp.store(lanes, &zarvo::Voice::amp);
            for (int v = 0; v < zarvo::kNumVoices; ++v)
            {
                voices[v].amp.noteOff();
                reference[v].noteOff();
            }
            amp = zarvo::voices::EnvelopeLanes(lanes, &zarvo::Voice::amp);
        }
        I8 idle;
        copy.stepEnvelope(amp, running, idle);
        for (int v = 0; v < zarvo::kNumVoices; ++v)
        {
            if (lanes[v] == nullptr)
                continue;
            const bool ended = reference[v].step();
            ASSERT_EQ(amp.level[v], reference[v].level) << "voice " << v << ", sample " << i;
            ASSERT_EQ(amp.stage[v], reference[v].stage) << "voice " << v << ", sample " << i;
            ASSERT_EQ(idle[v] != 0, ended) << "voice " << v << ", sample " << i;
        }
    }
    // The longest release is 0.24 s, or 11520 samples from sample 6000, so 20000 samples are
    // enough for each voice to reach idle.
    for (int v = 0; v < zarvo::kNumVoices; ++v)
        if (lanes[v] != nullptr)
            EXPECT_EQ(reference[v].stage, zarvo::Envelope::idle) << v;
}
} // namespace

TEST(Envelope, VoiceLanesStepExactlyAsOneEnvelope)
{
    for (const testsupport::VoiceStepCopy& copy : testsupport::voiceStepCopies())
        expectLanesStepAsOneEnvelope(copy);
}

// A voice that renders alone steps its own envelopes and glide instead of
// running every lane: the same steps, bit for bit, through a glide, every
// stage and an end inside a piece.
TEST(Envelope, AVoiceAloneStepsAsItsLaneWould)
{
    for (const testsupport::VoiceStepCopy& copy : testsupport::voiceStepCopies())
        // Release times of the amplitude and filter envelopes: either ends first.
        for (const auto& [ampRelease, env2Release] : { std::pair { 0.02f, 0.05f }, std::pair { 0.05f, 0.005f } })
        {
            SCOPED_TRACE(copy.name);
            SCOPED_TRACE(ampRelease);
            // A lane other than the first shows that the lone path writes its results to the
            // voice's own index.
            constexpr int kLone = 3;
            zarvo::Voice voice;
            voice.pitch = 48.0f;
            voice.targetPitch = 60.0f;
            voice.amp.prepare(48000.0f);
            voice.amp.setParameters(0.003f, 0.01f, 0.5f, ampRelease);
            voice.env2.prepare(48000.0f);
            // An attack time of zero covers the edge case of an attack with no length.
            voice.env2.setParameters(0.0f, 0.004f, 0.2f, env2Release);
            voice.startEnvelopes();
            zarvo::BlockConstants b;
            b.glideCoef = 0.998f;
            // Copied after the envelopes start, so any later difference comes from the stepping
            // alone.
            zarvo::Voice inLanes = voice;
            bool ended = false;
            for (int piece = 0; piece < 200 && !ended; ++piece)
            {
                SCOPED_TRACE(piece);
                if (piece == 40)   // key up
                {
                    voice.releaseEnvelopes();
                    inLanes.releaseEnvelopes();
                }
                zarvo::Voice* alone[zarvo::kNumVoices] = {};
                zarvo::Voice* lanes[zarvo::kNumVoices] = {};
                alone[kLone] = &voice;
                lanes[kLone] = &inLanes;
                zarvo::voices::Steps fromAlone, fromLanes;
                bool finishedAlone[zarvo::kNumVoices] = {}, finishedLanes[zarvo::kNumVoices] = {};
                zarvo::voices::stepLoneVoice(voice, kLone, b, zarvo::kPiece, fromAlone, finishedAlone[kLone]);
                copy.stepVoiceLanes(lanes, b, zarvo::kPiece, fromLanes, finishedLanes);
                // Compares the whole piece and all lanes, so the samples after the voice's end and
                // the lanes without a voice must match as well.
                for (int j = 0; j < zarvo::kPiece; ++j)
                    for (int v = 0; v < zarvo::kNumVoices; ++v)
                    {
                        ASSERT_EQ(fromAlone.pitch[j][v], fromLanes.pitch[j][v]) << j << ' ' << v;
                        ASSERT_EQ(fromAlone.e2[j][v], fromLanes.e2[j][v]) << j << ' ' << v;
                        ASSERT_EQ(fromAlone.amp[j][v], fromLanes.amp[j][v]) << j << ' ' << v;
                    }
                for (int v = 0; v < zarvo::kNumVoices; ++v)
                {
                    ASSERT_EQ(fromAlone.count[v], fromLanes.count[v]) << v;
                    ASSERT_EQ(finishedAlone[v], finishedLanes[v]) << v;
                }
                // The state carried into the next piece must match too, or the two would drift
                // apart from there on.
                ASSERT_EQ(voice.pitch, inLanes.pitch);
                ASSERT_EQ(voice.amp.level, inLanes.amp.level);
                ASSERT_EQ(voice.amp.stage, inLanes.amp.stage);
                ASSERT_EQ(voice.env2.level, inLanes.env2.level);
                ASSERT_EQ(voice.env2.stage, inLanes.env2.stage);
                ended = finishedAlone[kLone];
                if (ended)
                    EXPECT_LT(fromAlone.count[kLone], zarvo::kPiece);   // the fixture ends inside a piece
            }
            // Without an end within 200 pieces, the final part of the release would have gone
            // unchecked.
            EXPECT_TRUE(ended);
        }
}
