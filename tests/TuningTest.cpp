/*
 * Scale and keyboard-mapping text is read, turned into a table with one pitch per key, and
 * followed through to the frequency an engine sounds. Table pitches are fractional semitones in
 * which 69 is 440 Hz, and NaN marks a key that has no pitch. The engine tests copy such a table
 * into a fresh engine before they start a note. Other tests retune a held note, convert tuning
 * message bytes, and check that unusable text gives a reason and no table.
 */
#include "engine/Engine.h"
#include "engine/Tuning.h"
#include "support/Measure.h"
#include "support/Patches.h"

#include <gtest/gtest.h>

#include <cmath>

namespace p = zarvo::p;

namespace
{
constexpr double kRate = 48000.0;

double centsBetween(double got, double want)
{
    return 1200.0 * std::log2(got / want);
}

// The frequency a key sounds at on one plain copy of oscillator A.
double soundedHz(const zarvo::NotePitches& tuning, int key, double expectHz)
{
    zarvo::Engine engine;
    engine.prepare(kRate, 256);
    patches::applyPlain(engine);
    // The table goes in before noteOn, so that the note starts at its tuned pitch.
    std::copy(tuning.begin(), tuning.end(), engine.tuning);
    engine.noteOn(key, 0.8f);
    // 72000 samples are 1.5 seconds. The measurement skips the first 12000, a quarter of a second,
    // so the start of the note doesn't disturb it.
    const auto out = testsupport::render(engine, 72000);
    return testsupport::preciseFrequency(out.left, kRate, expectHz, 12000, 72000);
}

// A failure to read or tune is recorded as a test failure, and equal temperament is returned so
// that the caller still has a full table. Without mapping text, the default KeyboardMapping
// applies.
zarvo::NotePitches tune(const std::string& scl, const std::string& kbm = {})
{
    std::string error;
    const auto scale = zarvo::readScale(scl, error);
    EXPECT_TRUE(scale) << error;
    zarvo::KeyboardMapping mapping;
    if (!kbm.empty())
    {
        const auto read = zarvo::readMapping(kbm, error);
        EXPECT_TRUE(read) << error;
        if (read) mapping = *read;
    }
    // The scale is dereferenced only if it was read. A failed read leaves the optional empty and
    // its reason in error.
    const auto pitches = scale ? zarvo::tunePitches(*scale, mapping, error) : std::nullopt;
    EXPECT_TRUE(pitches) << error;
    return pitches ? *pitches : zarvo::equalTemperament();
}

std::string equalScale(int steps)
{
    std::string text = "! " + std::to_string(steps) + "edo.scl\n!\n" + std::to_string(steps) + " equal steps\n "
                        + std::to_string(steps) + "\n!\n";
    // Degree 0 is implied by the format, so the list starts at step 1 and ends on the octave, 1200
    // cents. std::to_string writes a decimal point, as in 100.000000, and that point is what makes
    // a Scala reader take the value as cents and not as a ratio.
    for (int k = 1; k <= steps; ++k)
        text += " " + std::to_string(1200.0 * k / steps) + "\n";
    return text;
}

// A just major scale on the white keys, A above middle C at 440 Hz.
const char* const kJustMajor = "! just.scl\nJust major\n7\n9/8\n5/4\n4/3\n3/2\n5/3\n15/8\n2/1\n";
// In order: a pattern of 12 keys, the key range 0 to 127, middle key 60, reference key 69 at 440
// Hz, and degree 7 as the octave. The pattern then gives a degree for each key from C, with x for
// a key left out.
const char* const kWhiteKeys = "! white.kbm\n12\n0\n127\n60\n69\n440.0\n7\n"
                               "! C to B\n0\nx\n1\nx\n2\n3\nx\n4\nx\n5\nx\n6\n";
} // namespace

TEST(Tuning, KeysSoundAtTheirTunedFrequencyWithinATenthOfACent)
{
    // Key 60 lies nine semitones below key 69, which gives about 261.63 Hz. The 31-step cases
    // count their steps from here.
    const double middleC = 440.0 * std::pow(2.0, -9.0 / 12.0);
    struct Case
    {
        const char* name;
        zarvo::NotePitches tuning;
        int key;
        double hz;
    };
    // The just cases follow from A being 5/3 of C: C is 440 * 3/5 = 264 Hz, E is 264 * 5/4 = 330,
    // and B an octave down is 264 * 15/8 / 2 = 247.5. In the 31-step cases each key is one step,
    // so key 70 is 10 steps above key 60.
    const Case cases[] = {
        { "12-TET A", zarvo::equalTemperament(), 69, 440.0 },
        { "12-TET low E", zarvo::equalTemperament(), 40, 440.0 * std::pow(2.0, -29.0 / 12.0) },
        { "12-TET from a Scala file", tune(equalScale(12)), 81, 880.0 },
        { "31-TET, degree 0", tune(equalScale(31)), 60, middleC },
        { "31-TET, 10 steps up", tune(equalScale(31)), 70, middleC * std::pow(2.0, 10.0 / 31.0) },
        { "31-TET, 40 steps up", tune(equalScale(31)), 100, middleC * std::pow(2.0, 40.0 / 31.0) },
        { "31-TET, 17 steps down", tune(equalScale(31)), 43, middleC * std::pow(2.0, -17.0 / 31.0) },
        { "just, reference A", tune(kJustMajor, kWhiteKeys), 69, 440.0 },
        { "just, C", tune(kJustMajor, kWhiteKeys), 60, 264.0 },
        { "just, E", tune(kJustMajor, kWhiteKeys), 64, 330.0 },
        { "just, G", tune(kJustMajor, kWhiteKeys), 67, 396.0 },
        { "just, B an octave down", tune(kJustMajor, kWhiteKeys), 59, 247.5 },
        { "just, F an octave up", tune(kJustMajor, kWhiteKeys), 77, 704.0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(centsBetween(soundedHz(c.tuning, c.key, c.hz), c.hz), 0.0, 0.1);
    }
}

TEST(Tuning, KeysTheMappingLeavesOutStaySilent)
{
    const auto tuning = tune(kJustMajor, kWhiteKeys);
    // Key 61 falls on the first x of the pattern. isnan is needed because NaN never compares
    // equal, not even to itself.
    EXPECT_TRUE(std::isnan(tuning[61]));
    zarvo::Engine engine;
    engine.prepare(kRate, 256);
    std::copy(tuning.begin(), tuning.end(), engine.tuning);
    engine.noteOn(61, 1.0f);
    for (const auto& v : engine.voices) EXPECT_FALSE(v.active);
}

TEST(Tuning, EqualTemperamentFromAFileIsTheDefaultExactly)
{
    // A session that loads twelve equal tones renders as one that never did.
    const auto fromFile = tune(equalScale(12));
    // The cents pass through text and a float, so a small rounding error is allowed: near key 127
    // neighbouring floats are about 7.6e-6 apart, and 2e-5 is under three such steps.
    for (int key = 0; key < 128; ++key)
        EXPECT_NEAR(fromFile[size_t(key)], float(key), 2e-5f) << key;
    EXPECT_TRUE(zarvo::isEqualTemperament(zarvo::equalTemperament()));
}

TEST(Tuning, RetuningMovesASoundingNoteAndKeepsAGlidesDistance)
{
    zarvo::Engine engine;
    engine.prepare(kRate, 256);
    engine.noteOn(60, 1.0f);
    // Glide is switched on after the first note, so only the second one has a distance to travel.
    engine.params[p::glide] = 0.2f;
    engine.noteOn(64, 1.0f);   // glides up from 60
    const zarvo::Voice* gliding = nullptr;
    for (const auto& v : engine.voices)
        if (v.active && v.note == 64) gliding = &v;
    ASSERT_NE(gliding, nullptr);
    // Nothing has been rendered yet, so the glide still has its whole way to go, 4 semitones from
    // 60 to 64. Retuning to 63.5 must then move the current pitch to 59.5 as well, or the glide
    // would change length.
    const float toGo = gliding->targetPitch - gliding->pitch;
    engine.retune(64, 63.5f);
    EXPECT_FLOAT_EQ(gliding->targetPitch, 63.5f);
    EXPECT_FLOAT_EQ(gliding->targetPitch - gliding->pitch, toGo);
    EXPECT_FLOAT_EQ(engine.voices[0].targetPitch, 60.0f) << "another note stays";
}

TEST(Tuning, TuningStandardDataIsASemitoneAndFourteenBitsOfOne)
{
    // The fraction is (second byte * 128 + third byte) / 16384. 0x40 and 0 give 8192 / 16384 =
    // 0.5, while 0x7F and 0x7F give 16383 / 16384, just short of the next semitone.
    EXPECT_FLOAT_EQ(*zarvo::tuningStandardPitch(69, 0, 0), 69.0f);
    EXPECT_FLOAT_EQ(*zarvo::tuningStandardPitch(60, 0x40, 0), 60.5f);
    EXPECT_NEAR(*zarvo::tuningStandardPitch(60, 0x7F, 0x7F), 61.0f, 1e-4f);
    EXPECT_FALSE(zarvo::tuningStandardPitch(0x7F, 0x7F, 0x7F)) << "7F 7F 7F: no change";
}

TEST(Tuning, BadFilesAreRefusedWithTheReason)
{
    struct Case
    {
        const char* scl;
        const char* kbm;
        const char* reason;   // a part of the message
    };
    // A row without mapping text must fail while the scale is read. The others have a good scale
    // and must fail in reading the mapping or in combining the two, as with the map of 3 keys that
    // lists only two entries and so leaves reference key 62 without a degree.
    const Case cases[] = {
        { "<?xml version=\"1.0\"?><ZarvoWave/>", nullptr, "not a Scala scale" },
        { "", nullptr, "not a Scala scale" },
        { "Zero\n2\n3/2\n0/1\n", nullptr, "0/1 is not above zero" },
        { "Negative\n2\n-3/2\n2/1\n", nullptr, "-3/2 is not above zero" },
        { "Cut short\n3\n100.0\n200.0\n", nullptr, "names 3 degrees but lists 2" },
        { "Too many\n2\n700.0\n1200.0\n1900.0\n", nullptr, "more degrees than the 2" },
        { "Words\n2\nfifth\n2/1\n", nullptr, "degree 1: \"fifth\"" },
        { "Empty\n0\n", nullptr, "no degrees" },
        { "Flat\n1\n0.0\n", nullptr, "not above the first" },
        { kJustMajor, "12\n0\n127\n60\n69\n440.0\n7\n0\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n", "names degree 8, but the scale has 7" },
        { kJustMajor, "3\n0\n127\n60\n62\n440\n0\n0\n1\n", "reference key 62 is left out" },
        { kJustMajor, "1\n0\n127\n60\n200\n440\n0\n0\n", "reference key 200 is not a MIDI key" },
        { kJustMajor, "1\n0\n127\n60\n60\n-440\n0\n0\n", "frequency is not above zero" },
        { kJustMajor, "2\n0\n127\n60\n60\n440\n0\n0\n1\n2\n", "more keys than its map size" },
        { kJustMajor, "just text", "not a Scala keyboard mapping" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.scl + std::string(" / ") + (c.kbm ? c.kbm : "-"));
        std::string error;
        auto scale = zarvo::readScale(c.scl, error);
        std::optional<zarvo::NotePitches> pitches;
        if (scale && c.kbm)
        {
            const auto mapping = zarvo::readMapping(c.kbm, error);
            if (mapping) pitches = zarvo::tunePitches(*scale, *mapping, error);
        }
        EXPECT_FALSE(pitches);
        // Rows without a mapping never fill pitches, so the check above can't fail for them. This
        // one catches a bad scale that was accepted.
        EXPECT_FALSE(scale && !c.kbm);
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}
