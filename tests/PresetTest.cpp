/*
 * Checks the preset list as data first, then as the host programs that MivoProcessor makes of it.
 * A preset lists ids with values, and choosing its program must write those and return the other
 * parameters to their table defaults, so the sound never depends on what was selected before. The
 * program tests therefore select several in a row on one processor and read the results through
 * plain().
 */
#include "processor/MivoProcessor.h"
#include "processor/Presets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>

namespace
{
// Reads the value in the parameter's own units, where getValue() would give a 0..1 position.
float plain(MivoProcessor& proc, const char* id)
{
    return proc.apvts.getRawParameterValue(id)->load();
}
} // namespace

TEST(Presets, EveryPresetIsWellFormed)
{
    const auto& list = zarvo::presets();
    ASSERT_EQ(list.size(), 35u);
    std::set<std::string> categories;
    for (const char* const* c = zarvo::presetCategories(); *c != nullptr; ++c)
        categories.insert(*c);
    // The tally below has eight slots, so any other number of categories ends the test here.
    ASSERT_EQ(categories.size(), 8u);

    int perCategory[8] = {};
    for (const auto& preset : list)
    {
        SCOPED_TRACE(preset.name);
        EXPECT_EQ(categories.count(preset.category), 1u);
        for (int c = 0; zarvo::presetCategories()[c] != nullptr; ++c)
        {
            if (std::strcmp(zarvo::presetCategories()[c], preset.category) == 0)
                ++perCategory[c];
        }

        std::set<std::string> seen;
        for (const auto& [id, value] : preset.values)
        {
            const int index = zarvo::paramIndex(id);
            // A negative index must not reach the table, so such an id ends the test before the
            // row is read.
            ASSERT_GE(index, 0) << id;
            EXPECT_TRUE(seen.insert(id).second) << id;
            const auto& row = zarvo::paramTable()[index];
            EXPECT_GE(value, row.min) << id;
            EXPECT_LE(value, row.max) << id;
            if (row.choices != nullptr)
            {
                EXPECT_EQ(value, std::floor(value)) << id;
            }
        }
    }
    const int expected[8] = { 1, 7, 5, 5, 6, 4, 3, 4 };
    for (int c = 0; c < 8; ++c)
        EXPECT_EQ(perCategory[c], expected[c]) << zarvo::presetCategories()[c];
}

TEST(Programs, NamesAndCount)
{
    MivoProcessor proc;
    EXPECT_EQ(proc.getNumPrograms(), 35);
    EXPECT_EQ(proc.getCurrentProgram(), 0);
    for (int i = 0; i < 35; ++i)
        EXPECT_EQ(proc.getProgramName(i), juce::String(zarvo::presets()[size_t(i)].name));
    EXPECT_EQ(proc.getProgramName(10), "Zarvo Lead");
    EXPECT_EQ(proc.getProgramName(-1), "");
    EXPECT_EQ(proc.getProgramName(35), "");
    proc.changeProgramName(3, "Renamed");
    EXPECT_EQ(proc.getProgramName(3), "Glass Ocean");
}

TEST(Programs, SelectingSetsListedValuesAndResetsTheRest)
{
    MivoProcessor proc;
    proc.setCurrentProgram(3);   // Glass Ocean: dsync 1 ("1/4D")
    EXPECT_EQ(proc.getCurrentProgram(), 3);
    EXPECT_FLOAT_EQ(plain(proc, "dsync"), 1.0f);
    EXPECT_FLOAT_EQ(plain(proc, "fa"), 2.5f);
    EXPECT_NEAR(plain(proc, "cutoff"), 7000.0f, 0.5f);
    EXPECT_FLOAT_EQ(plain(proc, "volume"), -8.0f);
    EXPECT_FLOAT_EQ(plain(proc, "bfine"), 7.0f);   // not listed: default

    proc.setCurrentProgram(10);   // Zarvo Lead lists dsync 3; Talking Bass does not
    proc.setCurrentProgram(8);
    EXPECT_FLOAT_EQ(plain(proc, "dsync"), 3.0f);
    EXPECT_FLOAT_EQ(plain(proc, "vmode"), 2.0f);

    proc.setCurrentProgram(0);
    for (int i = 0; i < zarvo::kNumParams; ++i)
    {
        const auto& row = zarvo::paramTable()[i];
        // Values pass through 0..1 floats on the way in, so the tolerance grows with the default,
        // about 0.06 for 6000, and the added 1e-6 covers defaults of 0.
        EXPECT_NEAR(plain(proc, row.id), row.def, std::fabs(row.def) * 1e-5f + 1e-6f) << row.id;
    }
}

TEST(Programs, OutOfRangeIndicesChangeNothingAndReselectingUndoesEdits)
{
    MivoProcessor proc;
    proc.setCurrentProgram(5);
    auto* cutoff = proc.apvts.getParameter("cutoff");
    // The edit to 300 Hz is a marker. Bad indices must leave it alone, and choosing program 5
    // again must overwrite it although 5 is already current, so setCurrentProgram cannot return
    // early on an unchanged index.
    cutoff->setValueNotifyingHost(cutoff->convertTo0to1(300.0f));
    proc.setCurrentProgram(-1);
    proc.setCurrentProgram(35);
    EXPECT_EQ(proc.getCurrentProgram(), 5);
    EXPECT_NEAR(plain(proc, "cutoff"), 300.0f, 0.1f);

    proc.setCurrentProgram(5);
    EXPECT_NEAR(plain(proc, "cutoff"), 4000.0f, 0.5f);
}

TEST(Programs, SelectionNotifiesParameterListeners)
{
    struct Counter : juce::AudioProcessorListener
    {
        int changes = 0;
        void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override { ++changes; }
        void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    } counter;
    MivoProcessor proc;
    proc.addListener(&counter);
    proc.setCurrentProgram(1);
    proc.removeListener(&counter);
    // One notification per parameter, counting those whose value stays the same. Resetting
    // everything and then writing the listed values in a second pass would notify some parameters
    // twice and fail here.
    EXPECT_EQ(counter.changes, zarvo::kNumParams);
}
