#pragma once

#include "ParamTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace zarvo
{
// The host-visible parameters, one per table row, in table order.
juce::AudioProcessorValueTreeState::ParameterLayout makeLayout();

// How a continuous parameter's plain value is shown to the host and the user.
juce::String valueToText(const ParamInfo& row, float value);
} // namespace zarvo
