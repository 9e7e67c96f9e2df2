/*
 * Builds the host's parameters from the rows of the parameter table, and turns plain values into
 * text and back. The unit of a row picks the format in both directions, and makeLayout() hands
 * both conversions to each continuous parameter. A new unit therefore needs a branch in
 * valueToText() and an entry in the word list of textToValue().
 */
#include "ParamLayout.h"

#include <cmath>
#include <cstring>

namespace zarvo
{
namespace
{
// Nearest integer, an exact half going to the even neighbour (12.5 gives 12).
int roundEven(float v)
{
    // This holds in the default floating-point rounding mode, which nearbyint follows.
    return static_cast<int>(std::nearbyint(v));
}

juce::String sign(float v)
{
    return v > 0.0f ? "+" : "";
}

bool unitIs(const ParamInfo& row, const char* unit)
{
    return std::strcmp(row.unit, unit) == 0;
}
} // namespace

juce::String valueToText(const ParamInfo& row, float v)
{
    if (unitIs(row, "%"))
    {
        const float percent = v * 100.0f;
        // Only rows that can go below zero show a plus: 0.5 reads "+50 %" for a warp but "50 %"
        // for a level.
        return (row.min < 0.0f ? sign(v) : juce::String()) + juce::String(roundEven(percent)) + " %";
    }
    if (unitIs(row, "s"))
    {
        if (v < 1.0f)
        {
            const float ms = v * 1000.0f;
            return juce::String(roundEven(ms)) + " ms";
        }
        return juce::String(v, 2) + " s";
    }
    if (unitIs(row, "Hz"))
    {
        // 6000 reads "6.00 kHz", 440 reads "440 Hz" and 0.5 reads "0.50 Hz".
        if (v >= 1000.0f) return juce::String(v / 1000.0f, 2) + " kHz";
        if (v < 10.0f) return juce::String(v, 2) + " Hz";
        return juce::String(roundEven(v)) + " Hz";
    }
    if (unitIs(row, "dB"))
        return sign(v) + juce::String(v, 1) + " dB";
    if (unitIs(row, "st"))
        return sign(v) + juce::String(roundEven(v)) + " st";
    if (unitIs(row, "ct"))
        return sign(v) + juce::String(roundEven(v)) + " ct";
    return juce::String(v);
}

std::optional<float> textToValue(const ParamInfo& row, const juce::String& typed)
{
    // Lower case matches the unit words below, and a comma serves as the decimal point, so "2,5
    // kHz" is 2.5 kHz.
    const juce::String text = typed.trim().toLowerCase().replaceCharacter(',', '.');
    if (text.isEmpty())
        return {};
    auto p = text.getCharPointer();
    const auto start = p;
    // Reading moves p past the number; if p has not moved, the text does not begin with one.
    const double number = juce::CharacterFunctions::readDoubleValue(p);
    const bool numeric = p != start && std::isfinite(number);

    if (row.choices != nullptr)
    {
        // Whole names are tried before numbers, because a name such as "1/8" also starts with a
        // number.
        const auto names = juce::StringArray::fromTokens(row.choices, "|", "");
        for (int i = 0; i < names.size(); ++i)
            if (names[i].equalsIgnoreCase(text))
                return static_cast<float>(i);
        // Names that are numbers ("+1", "7") are also found by their value.
        if (numeric && juce::String(p).trim().isEmpty())
            for (int i = 0; i < names.size(); ++i)
                if (names[i].containsOnly("+-0123456789.") && names[i].getDoubleValue() == number)
                    return static_cast<float>(i);
        return {};
    }
    if (!numeric)
        return {};

    // What follows the number: a unit word, perhaps with a prefix.
    juce::String rest = juce::String(p).trim();
    struct Unit { const char* unit; juce::StringArray words; };
    // Longer words come first: if "s" were tried before "seconds", it would leave "second" behind
    // and the text would be refused.
    static const Unit units[] = { { "%", { "%", "percent" } }, { "s", { "seconds", "sec", "s" } }, { "Hz", { "hz" } },
                                  { "dB", { "db" } }, { "st", { "semitones", "semi", "st" } }, { "ct", { "cents", "cent", "ct" } } };
    for (const auto& u : units)
        if (unitIs(row, u.unit))
            for (const auto& word : u.words)
                if (rest.endsWith(word))
                {
                    rest = rest.dropLastCharacters(word.length()).trim();
                    break;
                }
    double value = number;
    // Only the prefix is left by now: "250 ms" has lost its "s", and the "m" makes it 0.25. Any
    // other remainder, such as "db" typed for a frequency, refuses the text.
    if (rest == "k" && unitIs(row, "Hz"))
        value *= 1000.0;
    else if (rest == "m" && unitIs(row, "s"))
        value *= 0.001;
    else if (rest.isNotEmpty())
        return {};
    if (unitIs(row, "%"))
        value /= 100.0;
    if (unitIs(row, "st"))
        value = std::nearbyint(value);
    return static_cast<float>(juce::jlimit(static_cast<double>(row.min), static_cast<double>(row.max), value));
}

juce::AudioProcessorValueTreeState::ParameterLayout makeLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    const ParamInfo* table = paramTable();

    for (int i = 0; i < kNumParams; ++i)
    {
        // The text functions below keep a reference to this row, which is sound because the table
        // lasts as long as the program.
        const ParamInfo& row = table[i];
        const juce::ParameterID id { row.id, 1 };
        // Names such as "Level" or "Attack" occur in several sections, so the section goes in
        // front.
        const juce::String hostName = juce::String(row.section) + " " + row.name;

        if (row.choices != nullptr)
        {
            const auto choices = juce::StringArray::fromTokens(row.choices, "|", "");
            // A choice's default is an index, and its range comes from the number of names, not
            // from min and max.
            layout.add(std::make_unique<juce::AudioParameterChoice>(id, hostName, choices, static_cast<int>(row.def)));
            continue;
        }

        // Semitones move in whole steps; an interval of 0 leaves the others continuous.
        juce::NormalisableRange<float> range(row.min, row.max, unitIs(row, "st") ? 1.0f : 0.0f);
        // A centre of 0 means a linear range. Otherwise that value sits at the middle of the
        // travel, as 1000 Hz does for the cutoff.
        if (row.centre > 0.0f)
            range.setSkewForCentre(row.centre);

        // A host's own text field reads values as the editor's does; text
        // that is no value at all is read as plain numbers always were.
        const auto attributes = juce::AudioParameterFloatAttributes()
                                    .withStringFromValueFunction([&row](float value, int) { return valueToText(row, value); })
                                    .withValueFromStringFunction([&row](const juce::String& text) {
                                        return textToValue(row, text).value_or(text.getFloatValue());
                                    });
        layout.add(std::make_unique<juce::AudioParameterFloat>(id, hostName, range, row.def, attributes));
    }
    return layout;
}
} // namespace zarvo
