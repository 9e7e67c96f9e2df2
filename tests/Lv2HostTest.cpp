// Loads the built LV2 bundle through Debian's lilv, the library most Linux
// LV2 hosts use, and drives it the way such a host does: raw ports, atom
// MIDI, options, presets and state. Nothing of JUCE is linked here, so this
// also checks the bundle's Turtle files against a second reader.

#include "processor/ParamTable.h"
#include "processor/Presets.h"
#include "support/Lv2Host.h"
#include "support/Measure.h"

#include <gtest/gtest.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{
using namespace lv2host;

// Renders a C major chord for a few blocks of the given sizes.
void playChord(Instance& instance, const std::vector<int>& blocks, std::vector<float>& left, std::vector<float>& right)
{
    // The note-ons go out before the first block is run, so even a first block of a single frame
    // starts with the chord. 0x90 is note-on for MIDI channel 1.
    for (std::uint8_t note : { 60, 64, 67 })
        instance.midi(0, 0x90, note, 100);
    // The callers index into left across block boundaries, so the output of successive blocks has
    // to sit end to end in the two vectors.
    for (int frames : blocks)
        instance.run(frames, left, right);
}
} // namespace

using testsupport::allFinite;
using testsupport::peak;

TEST(Lv2Host, BundleDescribesTheInstrumentItsParametersAndPrograms)
{
    // The world is declared first because the nodes and instances below are built from it. Locals
    // are destroyed in reverse order, so it outlives them.
    World w;
    ASSERT_NE(w.plugin, nullptr) << "no " << ZARVO_LV2_URI << " in " << ZARVO_LV2_BUNDLE;
    Node name(lilv_plugin_get_name(w.plugin));
    EXPECT_STREQ(lilv_node_as_string(name), "Zarvo Wave");
    Node type(w.uri(LILV_NS_RDF "type")), instrument(w.uri(LV2_CORE__InstrumentPlugin));
    EXPECT_TRUE(lilv_world_ask(w.world, lilv_plugin_get_uri(w.plugin), type, instrument));

    // Every feature the plug-in requires is one this host offers.
    UridMap urids;
    // Made just for its feature list, which ends in a null pointer.
    Instance probe(w, urids);
    std::set<std::string> offered;
    for (const LV2_Feature* f : probe.features)
        if (f != nullptr) offered.insert(f->URI);
    LilvNodes* required = lilv_plugin_get_required_features(w.plugin);
    LILV_FOREACH (nodes, i, required)
        EXPECT_TRUE(offered.count(lilv_node_as_uri(lilv_nodes_get(required, i)))) << lilv_node_as_uri(lilv_nodes_get(required, i));
    lilv_nodes_free(required);

    // The 64 parameters, by URI and host name, in plain units.
    Node writable(w.uri(LV2_PATCH__writable)), label(w.uri(LILV_NS_RDFS "label"));
    Node minimum(w.uri(LV2_CORE__minimum)), maximum(w.uri(LV2_CORE__maximum));
    // A null object acts as a wildcard, so this collects whatever the plug-in lists as writable.
    LilvNodes* params = lilv_world_find_nodes(w.world, lilv_plugin_get_uri(w.plugin), writable, nullptr);
    // With the count fixed here and each table row looked up below, an additional parameter in the
    // bundle fails as surely as one that is absent.
    EXPECT_EQ(lilv_nodes_size(params), unsigned(zarvo::kNumParams));
    const zarvo::ParamInfo* table = zarvo::paramTable();
    for (int i = 0; i < zarvo::kNumParams; ++i)
    {
        const zarvo::ParamInfo& row = table[i];
        SCOPED_TRACE(row.id);
        Node param(w.uri((std::string(ZARVO_LV2_URI) + ":" + row.id).c_str()));
        EXPECT_TRUE(lilv_nodes_contains(params, param));
        // lilv_world_get returns a node the caller owns, or null if there is no such statement.
        // Hence the null check before the values are read and the three frees at the end.
        LilvNode* text = lilv_world_get(w.world, param, label, nullptr);
        LilvNode* lo = lilv_world_get(w.world, param, minimum, nullptr);
        LilvNode* hi = lilv_world_get(w.world, param, maximum, nullptr);
        ASSERT_TRUE(text != nullptr && lo != nullptr && hi != nullptr);
        EXPECT_EQ(std::string(lilv_node_as_string(text)), std::string(row.section) + " " + row.name);
        EXPECT_FLOAT_EQ(lilv_node_as_float(lo), row.min);
        EXPECT_FLOAT_EQ(lilv_node_as_float(hi), row.max);
        lilv_node_free(text);
        lilv_node_free(lo);
        lilv_node_free(hi);
    }
    lilv_nodes_free(params);

    // The factory programs arrive as presets, by name.
    Node presetClass(w.uri(LV2_PRESETS__Preset));
    LilvNodes* presets = lilv_plugin_get_related(w.plugin, presetClass);
    std::set<std::string> names;
    LILV_FOREACH (nodes, i, presets)
    {
        const LilvNode* preset = lilv_nodes_get(presets, i);
        // A preset's label may live in a data file of its own, which lilv reads only on request.
        // Without this call the label lookup below could come back empty.
        lilv_world_load_resource(w.world, preset);
        if (LilvNode* text = lilv_world_get(w.world, preset, label, nullptr))
        {
            names.insert(lilv_node_as_string(text));
            lilv_node_free(text);
        }
    }
    lilv_nodes_free(presets);
    // The set merges equal names, and presets without a label were never added, so the sizes match
    // only if the names are distinct as well as present.
    EXPECT_EQ(names.size(), zarvo::presets().size());
    for (const auto& preset : zarvo::presets())
        EXPECT_TRUE(names.count(preset.name)) << preset.name;
}

TEST(Lv2Host, ChoicesListTheirNamesAtTheirIndicesAndNothingClaimsToBeAPort)
{
    World w;
    ASSERT_NE(w.plugin, nullptr);
    Node name(lilv_plugin_get_name(w.plugin));   // loads the plug-in's data file
    Node scalePoint(w.uri(LV2_CORE__scalePoint)), value(w.uri(LILV_NS_RDF "value")), label(w.uri(LILV_NS_RDFS "label"));
    Node portProperty(w.uri(LV2_CORE__portProperty));
    const zarvo::ParamInfo* table = zarvo::paramTable();
    for (int i = 0; i < zarvo::kNumParams; ++i)
    {
        const zarvo::ParamInfo& row = table[i];
        SCOPED_TRACE(row.id);
        Node param(w.uri((std::string(ZARVO_LV2_URI) + ":" + row.id).c_str()));
        EXPECT_FALSE(lilv_world_ask(w.world, param, portProperty, nullptr));

        // A host that offers the names must send the plain value the plug-in takes: the index.
        std::vector<std::string> expected;
        // Splits the choices at the bars: "A|B" gives "A", then erases two characters and takes
        // "B" as the last piece. A null list leaves expected empty, and the parameter must then
        // have no scale points.
        if (row.choices != nullptr)
            for (std::string rest = row.choices;;)
            {
                const auto bar = rest.find('|');
                expected.push_back(rest.substr(0, bar));
                if (bar == std::string::npos) break;
                rest.erase(0, bar + 1);
            }
        // Each label is stored at the index its scale point gives, so the order in which lilv
        // returns the points doesn't matter. Since the counts agree, two points with the same
        // index leave another slot blank, and the final comparison fails.
        std::vector<std::string> named(expected.size());
        LilvNodes* points = lilv_world_find_nodes(w.world, param, scalePoint, nullptr);
        EXPECT_EQ(lilv_nodes_size(points), unsigned(expected.size()));
        LILV_FOREACH (nodes, p, points)
        {
            LilvNode* v = lilv_world_get(w.world, lilv_nodes_get(points, p), value, nullptr);
            LilvNode* text = lilv_world_get(w.world, lilv_nodes_get(points, p), label, nullptr);
            ASSERT_TRUE(v != nullptr && text != nullptr);
            const float index = lilv_node_as_float(v);
            // The value must be whole and in range before it is used as an index, otherwise the
            // write below could truncate it or land outside the vector.
            ASSERT_EQ(index, std::floor(index));
            ASSERT_TRUE(index >= 0.0f && index < float(named.size())) << index;
            named[size_t(index)] = lilv_node_as_string(text);
            lilv_node_free(v);
            lilv_node_free(text);
        }
        lilv_nodes_free(points);
        EXPECT_EQ(named, expected);
    }
}

TEST(Lv2Host, ReportsEveryParameterValueWithTheFirstBlock)
{
    World w;
    ASSERT_NE(w.plugin, nullptr);
    UridMap urids;
    Instance instance(w, urids);
    std::vector<float> l, r;
    instance.run(64, l, r);
    const auto values = instance.reported();
    EXPECT_EQ(values.size(), size_t(zarvo::kNumParams));
    const zarvo::ParamInfo* table = zarvo::paramTable();
    for (int i = 0; i < zarvo::kNumParams; ++i)
    {
        const auto found = values.find(std::string(ZARVO_LV2_URI) + ":" + table[i].id);
        ASSERT_NE(found, values.end()) << table[i].id;
        // The tolerance is a thousandth of the parameter's range, so a range of 100 allows an
        // error of 0.1.
        EXPECT_NEAR(found->second, table[i].def, 1e-3f * (table[i].max - table[i].min)) << table[i].id;
    }
    instance.run(64, l, r);
    EXPECT_TRUE(instance.reported().empty());   // once, not every block
}

TEST(Lv2Host, PlaysAChordAtEveryBlockSizeEvenBeyondTheAnnouncedOne)
{
    World w;
    ASSERT_NE(w.plugin, nullptr);
    UridMap urids;
    Instance instance(w, urids);
    ASSERT_NE(instance.instance, nullptr);
    ASSERT_EQ(instance.outputs.size(), 2u);

    std::vector<float> left, right;
    // The sizes go from one frame to well past the announced block and back to one, so a small
    // block also follows an oversized one.
    playChord(instance, { 1, 17, 256, kAnnouncedBlock, 4096, 1, 3000 }, left, right);
    EXPECT_TRUE(allFinite(left) && allFinite(right));
    EXPECT_LE(peak(left), 1.0f);
    EXPECT_LE(peak(right), 1.0f);
    // Sound in the announced part and in the oversized block alike.
    const int oversized = 1 + 17 + 256 + kAnnouncedBlock;
    // The first three blocks take 1 + 17 + 256 = 274 frames, so this range is exactly the block of
    // the announced size.
    EXPECT_GT(peak(left, 274, oversized), 0.01f);
    // Looks at the second half of the 4096-frame block, where a plug-in that filled just the
    // beginning of a long block would leave silence.
    EXPECT_GT(peak(left, oversized + 2048, oversized + 4096), 0.01f);

    // Note-off and the release: it falls silent again.
    for (std::uint8_t note : { 60, 64, 67 })
        instance.midi(0, 0x80, note, 0);
    // Fresh vectors keep the held chord out of the tail.
    std::vector<float> tailL, tailR;
    for (int i = 0; i < 48; ++i) instance.run(4096 / 8, tailL, tailR);   // 0.5 s
    // The tail is 48 * 512 = 24576 frames long. Its last 4800 must peak at under half the chord's
    // level, which leaves room for a release or effect still fading.
    EXPECT_LT(peak(tailL, int(tailL.size()) - 4800), peak(left) * 0.5f);
}

TEST(Lv2Host, PresetAndSavedStateMoveTheSoundToASecondInstance)
{
    World w;
    ASSERT_NE(w.plugin, nullptr);
    UridMap urids;
    // Both wrappers share the mapper the instances use, so a number stored in a state means the
    // same URI to lilv and to the plug-in.
    LV2_URID_Map map { &urids, UridMap::map };
    LV2_URID_Unmap unmap { &urids, UridMap::unmap };

    // Plays 20 blocks of 256, or 5120 frames, into new vectors and returns the left side. The
    // instance keeps its own state, so a comparison is fair only between instances that have
    // rendered equally much.
    auto render = [](Instance& instance) {
        std::vector<float> l, r;
        playChord(instance, std::vector<int>(20, 256), l, r);
        return l;
    };

    Instance fresh(w, urids);
    const auto init = render(fresh);

    // Apply a preset the way a host's preset menu does.
    Node growl(w.uri((std::string(ZARVO_LV2_URI) + ":preset7").c_str()));
    lilv_world_load_resource(w.world, growl);
    // Builds the state from what is already in the world, so the preset's resource has to be
    // loaded first.
    LilvState* preset = lilv_state_new_from_world(w.world, &map, growl);
    ASSERT_NE(preset, nullptr);
    EXPECT_STREQ(lilv_state_get_label(preset), "Growl Bass");

    Instance first(w, urids);
    // The port-setting callback is null because the parameters are not control ports: their values
    // reach the plug-in as state properties.
    lilv_state_restore(preset, first.instance, nullptr, nullptr, 0, first.features);
    lilv_state_free(preset);

    // Save its state through the format and restore it into a new instance.
    LilvState* saved = lilv_state_new_from_instance(w.plugin, first.instance, &map, nullptr, nullptr, nullptr, nullptr,
                                                    nullptr, nullptr, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE,
                                                    first.features);
    ASSERT_NE(saved, nullptr);
    // Writing to text turns the mapped numbers back into URIs, and reading it maps them again, so
    // the state passes through the form a saved session would hold. The URI names the state in
    // that text.
    char* text = lilv_state_to_string(w.world, &map, &unmap, saved, "urn:zarvo:test-state", nullptr);
    ASSERT_NE(text, nullptr);
    LilvState* reloaded = lilv_state_new_from_string(w.world, &map, text);
    lilv_free(text);
    lilv_state_free(saved);
    ASSERT_NE(reloaded, nullptr);

    Instance second(w, urids);
    lilv_state_restore(reloaded, second.instance, nullptr, nullptr, 0, second.features);
    lilv_state_free(reloaded);

    // Neither instance has run a block before this, so both start from the same point and differ
    // only in how they got their state.
    const auto a = render(first);
    const auto b = render(second);
    // The comparison is exact, sample by sample, so a parameter that lost precision on the way can
    // show up here.
    EXPECT_EQ(a, b);
    EXPECT_NE(a, init);   // the preset changed the sound
    // Two silent renders would also be equal, so the sound itself is checked too.
    EXPECT_GT(peak(a), 0.01f);
}
