/*
 * Holds the parameter table, the processor's JUCE parameters and the text conversions to one
 * another. Some tests call valueToText and textToValue on rows straight from the table; others
 * build a MivoProcessor and ask through its parameters, where values travel normalised to 0..1.
 * Both routes matter, because a row can format correctly while the skew or order of its parameter
 * is wrong. Each test makes what it needs, so no state passes between them.
 */
#include "processor/MivoProcessor.h"
#include "processor/ParamLayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>

namespace
{
// ASSERT_NE returns without a value and so cannot be used in a function that returns a reference.
// The id is reported by EXPECT_NE instead, and callers must pass ids that exist.
juce::RangedAudioParameter& param(MivoProcessor& proc, const char* id)
{
    auto* parameter = proc.apvts.getParameter(id);
    EXPECT_NE(parameter, nullptr) << id;
    return *parameter;
}

// Follows the path a host uses: 6000 Hz becomes a 0..1 position through the skew and is converted
// back before formatting, so rounding on the way must not alter the text.
juce::String textOf(MivoProcessor& proc, const char* id, float plain)
{
    auto& prm = param(proc, id);
    return prm.getText(prm.convertTo0to1(plain), 64);
}
} // namespace

TEST(ParamTable, RowsAreWellFormed)
{
    const zarvo::ParamInfo* table = zarvo::paramTable();
    std::set<std::string> ids;
    std::set<std::string> sections;
    for (const char* const* s = zarvo::sectionOrder(); *s != nullptr; ++s)
        sections.insert(*s);
    ASSERT_EQ(sections.size(), 12u);

    for (int i = 0; i < zarvo::kNumParams; ++i)
    {
        const auto& row = table[i];
        SCOPED_TRACE(row.id);
        EXPECT_TRUE(ids.insert(row.id).second);
        EXPECT_EQ(sections.count(row.section), 1u);
        EXPECT_LE(row.min, row.def);
        EXPECT_LE(row.def, row.max);
        if (row.choices != nullptr)
        {
            EXPECT_STREQ(row.unit, "");
            // Choice rows hold an index from 0, so five names need a max of 4; a larger max would
            // let the value reach an index without a name.
            const auto count = juce::StringArray::fromTokens(row.choices, "|", "").size();
            EXPECT_EQ(float(count - 1), row.max);
            EXPECT_EQ(zarvo::paramIndex(row.id), i);
        }
    }
    EXPECT_STREQ(zarvo::sectionOrder()[8], "ENV 2");
    // The constants in zarvo::p serve as row positions, so one that slips out of step with the
    // table would read another parameter's row.
    EXPECT_STREQ(table[zarvo::p::rdecay].id, "rdecay");
}

TEST(ParamLayout, HoldsEveryRowInOrderWithVersionHintOne)
{
    MivoProcessor proc;
    const auto& params = proc.getParameters();
    ASSERT_EQ(params.size(), zarvo::kNumParams);
    for (int i = 0; i < zarvo::kNumParams; ++i)
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*>(params[i]);
        ASSERT_NE(withId, nullptr);
        EXPECT_EQ(withId->getParameterID(), juce::String(zarvo::paramTable()[i].id));
        EXPECT_EQ(withId->getVersionHint(), 1);
    }
    EXPECT_EQ(params[zarvo::p::l2rate]->getName(64), "LFO Rate 2");
    EXPECT_EQ(params[zarvo::p::afm]->getName(64), "MOD A FM B>A");
    EXPECT_EQ(params[zarvo::p::cutoff]->getName(64), "FILTER Cutoff");
}

TEST(ParamLayout, ChoiceDefaultsShowTheirNames)
{
    MivoProcessor proc;
    // The value behind each text is an index, and the text must not be that index: "aoct" holds 2
    // but shows "0", as its names start at "-2", and "uni" holds 2 but shows "3".
    const std::pair<const char*, const char*> cases[] = {
        { "atable", "ANALOG" }, { "btable", "VOWEL" }, { "uni", "3" }, { "dsync", "1/8D" },
        { "l2shape", "TRI" }, { "aoct", "0" }, { "boct", "0" }, { "lsync", "FREE" }, { "vmode", "POLY" },
    };
    for (const auto& [id, text] : cases)
    {
        auto& prm = param(proc, id);
        EXPECT_EQ(prm.getCurrentValueAsText(), text) << id;
    }
    auto& btable = param(proc, "btable");
    EXPECT_FLOAT_EQ(btable.convertFrom0to1(btable.getValueForText("GLASS")), 5.0f);
}

TEST(ParamLayout, ValueTextsFollowTheUnitRules)
{
    MivoProcessor proc;
    struct Case { const char* id; float value; const char* text; };
    // The unit is picked before rounding: 999.6 is below 1000, stays in Hz and then rounds to
    // "1000 Hz", while 6000 reads "6.00 kHz". Times change from ms to s at one second. Rows that
    // run both ways show a plus sign, and zero goes without one.
    const Case cases[] = {
        { "cutoff", 6000.0f, "6.00 kHz" }, { "cutoff", 999.6f, "1000 Hz" }, { "cutoff", 20.0f, "20 Hz" },
        { "fa", 0.005f, "5 ms" }, { "rdecay", 3.0f, "3.00 s" }, { "rdecay", 12.0f, "12.00 s" },
        { "glide", 0.0f, "0 ms" }, { "fd", 0.6f, "600 ms" }, { "fd", 1.0f, "1.00 s" },
        { "lrate", 0.5f, "0.50 Hz" }, { "lrate", 20.0f, "20 Hz" },
        { "volume", -6.0f, "-6.0 dB" }, { "volume", 0.0f, "0.0 dB" }, { "volume", 12.0f, "+12.0 dB" },
        { "bfine", 7.0f, "+7 ct" }, { "bfine", -50.0f, "-50 ct" }, { "bsemi", 7.0f, "+7 st" }, { "bend", 0.0f, "0 st" },
        { "awarp", 0.5f, "+50 %" }, { "awarp", 0.0f, "0 %" }, { "awarp", -1.0f, "-100 %" },
        { "apos", 0.3f, "30 %" }, { "alvl", 0.8f, "80 %" }, { "fenv", 0.2f, "+20 %" },
        { "apos", 0.125f, "12 %" },   // exact half rounds to even
    };
    for (const Case& c : cases)
        EXPECT_EQ(zarvo::valueToText(zarvo::paramTable()[zarvo::paramIndex(c.id)], c.value), c.text)
            << c.id << " " << c.value;

    EXPECT_EQ(textOf(proc, "cutoff", 6000.0f), "6.00 kHz");
    EXPECT_EQ(param(proc, "bfine").getCurrentValueAsText(), "+7 ct");
}

TEST(ParamLayout, TypedValuesAreReadInTheParametersOwnUnitsAndTexts)
{
    struct Case { const char* id; const char* text; float value; };
    // A bare number means percent on a percent row, so "50" gives 0.5, but seconds on a time row,
    // so "0.25" stays 0.25. Choice rows match the text against their names: "3" on "uni" is the
    // name at index 2, not index 3. Semitones round to whole steps, 6.6 to 7.
    const Case cases[] = {
        { "cutoff", "2500", 2500.0f }, { "cutoff", "2.5k", 2500.0f }, { "cutoff", "2.5 kHz", 2500.0f }, { "cutoff", "2500 Hz", 2500.0f },
        { "cutoff", " 2,5KHZ ", 2500.0f }, { "cutoff", "99999", 20000.0f }, { "cutoff", "5", 20.0f },   // held at the ends
        { "volume", "-3 dB", -3.0f }, { "volume", "-3", -3.0f }, { "volume", "+6db", 6.0f },
        { "alvl", "50 %", 0.5f }, { "alvl", "50%", 0.5f }, { "alvl", "50", 0.5f }, { "awarp", "-25 %", -0.25f },
        { "fa", "250 ms", 0.25f }, { "fa", "250ms", 0.25f }, { "fa", "0.25 s", 0.25f }, { "fa", "0.25", 0.25f }, { "fa", "1.5 sec", 1.5f },
        { "bsemi", "+7", 7.0f }, { "bsemi", "7 st", 7.0f }, { "bsemi", "6.6", 7.0f }, { "bfine", "-10 ct", -10.0f },
        { "lrate", "0.5 Hz", 0.5f }, { "rdecay", "3 s", 3.0f },
        { "ftype", "hp", 3.0f }, { "ftype", "NOTCH", 4.0f }, { "atable", "Glass", 5.0f },
        { "aoct", "+1", 3.0f }, { "aoct", "1", 3.0f }, { "aoct", "-2", 0.0f }, { "uni", "3", 2.0f }, { "lsync", "1/8T", 7.0f },
    };
    for (const Case& c : cases)
    {
        const auto value = zarvo::textToValue(zarvo::paramTable()[zarvo::paramIndex(c.id)], c.text);
        ASSERT_TRUE(value.has_value()) << c.id << " '" << c.text << "'";
        EXPECT_FLOAT_EQ(*value, c.value) << c.id << " '" << c.text << "'";
    }
    // Refusing differs from holding at the ends: a foreign unit or an unknown name gives no value
    // at all. "inf" is listed because C number parsing accepts it, and "+3" because that octave is
    // not among the names.
    const std::pair<const char*, const char*> unreadable[] = {
        { "cutoff", "" }, { "cutoff", "abc" }, { "cutoff", "2.5 kg" }, { "cutoff", "2.5 ms" }, { "fa", "3 k" }, { "volume", "loud" },
        { "cutoff", "inf" }, { "ftype", "LP6" }, { "aoct", "+3" }, { "uni", "2.5" },
    };
    for (const auto& [id, text] : unreadable)
        EXPECT_FALSE(zarvo::textToValue(zarvo::paramTable()[zarvo::paramIndex(id)], text).has_value()) << id << " '" << text << "'";

    // Every value as it is shown reads back as itself, to the text's precision.
    for (int i = 0; i < zarvo::kNumParams; ++i)
    {
        const auto& row = zarvo::paramTable()[i];
        if (row.choices != nullptr)
            continue;
        for (const float t : { 0.0f, 0.013f, 0.25f, 0.5f, 0.77f, 1.0f })
        {
            float v = row.min + t * (row.max - row.min);
            if (std::strcmp(row.unit, "st") == 0)
                v = std::round(v);   // semitone knobs move in whole steps
            const auto shown = zarvo::valueToText(row, v);
            const auto read = zarvo::textToValue(row, shown);
            ASSERT_TRUE(read.has_value()) << row.id << " '" << shown << "'";
            // Texts are compared, not values. For cutoff, t = 0.013 gives 20 + 0.013 * 19980 =
            // 279.74, shown as "280 Hz"; it reads back as 280, which has lost the fraction but
            // shows the same.
            EXPECT_EQ(zarvo::valueToText(row, *read), shown) << row.id;
        }
    }

    // A host's text field reads the same way.
    MivoProcessor proc;
    auto& cutoff = param(proc, "cutoff");
    EXPECT_NEAR(cutoff.convertFrom0to1(cutoff.getValueForText("2.5 kHz")), 2500.0f, 0.5f);
}

TEST(ParamLayout, SkewPlacesTheCentreAtHalfTravel)
{
    MivoProcessor proc;
    struct Case { const char* id; float centre; float skew; };
    // JUCE maps a position p to min + (max - min) * p^(1/skew), so a centre at half travel needs
    // skew = ln 0.5 / ln((centre - min) / (max - min)). For cutoff that is ln 0.5 / ln(980 /
    // 19980) = 0.2299.
    const Case cases[] = {
        { "cutoff", 1000.0f, 0.22990f }, { "fa", 0.4f, 0.21518f }, { "aa", 0.4f, 0.21518f },
        { "fd", 0.6f, 0.24624f }, { "ar", 0.6f, 0.24624f }, { "lrate", 1.5f, 0.26632f },
        { "l2rate", 1.5f, 0.26632f }, { "glide", 0.25f, 1.0f / 3.0f }, { "rdecay", 2.5f, 0.42389f },
        { "apos", 0.5f, 1.0f }, { "volume", -9.0f, 1.0f },
    };
    for (const Case& c : cases)
    {
        auto& prm = param(proc, c.id);
        EXPECT_NEAR(prm.getNormalisableRange().skew, c.skew, 1e-5f) << c.id;
        EXPECT_NEAR(prm.convertFrom0to1(0.5f), c.centre, std::fabs(c.centre) * 1e-4f) << c.id;
    }
    auto& semi = param(proc, "bsemi");
    EXPECT_FLOAT_EQ(semi.convertFrom0to1(semi.convertTo0to1(3.4f)), 3.0f);
    auto& fine = param(proc, "bfine");
    EXPECT_NEAR(fine.convertFrom0to1(fine.convertTo0to1(3.4f)), 3.4f, 1e-4f);   // cents are continuous
}
