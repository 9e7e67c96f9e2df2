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

juce::AudioProcessorValueTreeState::ParameterLayout makeLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    const ParamInfo* table = paramTable();

    for (int i = 0; i < kNumParams; ++i)
    {
        const ParamInfo& row = table[i];
        const juce::ParameterID id { row.id, 1 };
        const juce::String hostName = juce::String(row.section) + " " + row.name;

        if (row.choices != nullptr)
        {
            const auto choices = juce::StringArray::fromTokens(row.choices, "|", "");
            layout.add(std::make_unique<juce::AudioParameterChoice>(id, hostName, choices, static_cast<int>(row.def)));
            continue;
        }

        juce::NormalisableRange<float> range(row.min, row.max, unitIs(row, "st") ? 1.0f : 0.0f);
        if (row.centre > 0.0f)
            range.setSkewForCentre(row.centre);

        const auto attributes = juce::AudioParameterFloatAttributes().withStringFromValueFunction(
            [&row](float value, int) { return valueToText(row, value); });
        layout.add(std::make_unique<juce::AudioParameterFloat>(id, hostName, range, row.def, attributes));
    }
    return layout;
}
} // namespace zarvo
