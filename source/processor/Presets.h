#pragma once

#include <utility>
#include <vector>

// The factory presets: compiled-in, built once on first use, never changed.

namespace zarvo
{
struct Preset
{
    const char* name;
    const char* category;   // one of presetCategories()
    std::vector<std::pair<const char*, float>> values;   // plain values; unlisted parameters take their defaults
};

// The 35 presets in program order.
const std::vector<Preset>& presets();

// Category names in display order, ended by nullptr.
const char* const* presetCategories();

// The plain value a preset gives parameter row `index`: the value it lists,
// else the table default. Selecting a program applies this to every row.
float presetValue(const Preset& preset, int index);
} // namespace zarvo
