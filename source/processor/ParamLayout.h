#pragma once

#include "ParamTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

namespace zarvo
{
// The host-visible parameters, one per table row, in table order.
juce::AudioProcessorValueTreeState::ParameterLayout makeLayout();

// How a continuous parameter's plain value is shown to the host and the user.
juce::String valueToText(const ParamInfo& row, float value);

// A value typed in the parameter's own units and texts: "2500", "2.5k" or
// "2.5 kHz" for a frequency, "250 ms" or "0.25 s" for a time, "-3 dB",
// "50 %", "+7 st", or a choice's name (any letter case; "1" for "+1"). A
// bare number is in the base unit (Hz, s, dB, %, st, ct). Values past the
// range are held at its ends; semitones round to whole ones. Returns the
// plain value (a choice's index), or nothing for text it cannot read.
std::optional<float> textToValue(const ParamInfo& row, const juce::String& text);
} // namespace zarvo
