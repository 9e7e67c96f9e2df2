// A small LV2 host on Debian's lilv, as most Linux LV2 hosts are: a world
// holding the build's bundle alone, and an instance with raw ports, atom
// MIDI in and out, and the options such a host offers. No JUCE: the tests
// check the bundle against a second reader with it, and the benchmark counts
// what an instance costs through it.
#pragma once

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace lv2host
{
// The rate passed to instantiation and, as a float, in the sampleRate option, so both tell the
// plug-in the same.
inline constexpr double kRate = 48000.0;
// Announced to the plug-in as its maximum block length. run() doesn't check its frames against it,
// so callers must stay at or below it.
inline constexpr int kAnnouncedBlock = 512;
inline constexpr std::uint32_t kAtomCapacity = 16384;   // above the bundle's rsz:minimumSize

// A host's URID table.
struct UridMap
{
    // The URI at index i has URID i + 1. Entries are only added at the end, so a URID keeps its
    // meaning.
    std::vector<std::string> uris;

    // Looks the URI up in order and appends it when it is new, so the same text gives the same
    // number. With two URIs stored, a third gets 3. Numbers start at 1 because LV2 reserves 0 for
    // no URID.
    static LV2_URID map(LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& self = *static_cast<UridMap*>(handle);
        for (size_t i = 0; i < self.uris.size(); ++i)
            if (self.uris[i] == uri) return LV2_URID(i + 1);
        self.uris.emplace_back(uri);
        return LV2_URID(self.uris.size());
    }
    static const char* unmap(LV2_URID_Unmap_Handle handle, LV2_URID urid)
    {
        auto& self = *static_cast<UridMap*>(handle);
        // The range check comes first because 0 would wrap around in urid - 1. Unknown numbers
        // give null.
        return urid >= 1 && urid <= self.uris.size() ? self.uris[urid - 1].c_str() : nullptr;
    }
    LV2_URID operator()(const char* uri) { return map(this, uri); }
};

// Owns one lilv node and frees it at the end of the scope. Copying is off because two owners would
// free the same node twice.
struct Node
{
    LilvNode* node;
    explicit Node(LilvNode* n) : node(n) {}
    ~Node() { lilv_node_free(node); }
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    operator const LilvNode*() const { return node; }
};

// One world holding only the build's bundle: bundles installed for the user
// must not stand in for it.
struct World
{
    LilvWorld* world = lilv_world_new();
    const LilvPlugin* plugin = nullptr;

    World()
    {
        // LV2 bundle URIs name a directory, so the path needs its closing slash.
        const std::string bundle = std::string(ZARVO_LV2_BUNDLE) + "/";
        Node uri(lilv_new_file_uri(world, nullptr, bundle.c_str()));   // escapes the space in the name
        lilv_world_load_bundle(world, uri);
        Node pluginUri(lilv_new_uri(world, ZARVO_LV2_URI));
        // Null when the bundle doesn't hold this URI. The plug-in belongs to the world, so the
        // world must outlive what uses it.
        plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), pluginUri);
    }
    ~World() { lilv_world_free(world); }
    // Returns a new node that the caller must free, usually by wrapping it in a Node.
    LilvNode* uri(const char* text) const { return lilv_new_uri(world, text); }
};

// An instance with its ports connected, MIDI in and stereo out.
class Instance
{
public:
    // Fills in features and options before instantiating, since the plug-in may read them during
    // that call, then connects the ports and activates. If instantiation fails, instance stays
    // null and no port is connected, so callers must check it before running.
    Instance(const World& w, UridMap& urids) : map(urids)
    {
        mapFeature = { LV2_URID__map, &mapData };
        unmapFeature = { LV2_URID__unmap, &unmapData };
        optionsFeature = { LV2_OPTIONS__options, options };
        boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        const LV2_URID intType = map(LV2_ATOM__Int), floatType = map(LV2_ATOM__Float);
        options[0] = { LV2_OPTIONS_INSTANCE, 0, map(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t), intType, &maxBlock };
        options[1] = { LV2_OPTIONS_INSTANCE, 0, map(LV2_BUF_SIZE__minBlockLength), sizeof(int32_t), intType, &minBlock };
        options[2] = { LV2_OPTIONS_INSTANCE, 0, map(LV2_PARAMETERS__sampleRate), sizeof(float), floatType, &rate };
        // An entry with key 0 and a null value ends the option list.
        options[3] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };

        instance = lilv_plugin_instantiate(w.plugin, kRate, features);
        if (instance == nullptr) return;

        Node audio(w.uri(LILV_URI_AUDIO_PORT)), atom(w.uri(LILV_URI_ATOM_PORT)), control(w.uri(LILV_URI_CONTROL_PORT));
        Node input(w.uri(LILV_URI_INPUT_PORT)), output(w.uri(LILV_URI_OUTPUT_PORT));
        const std::uint32_t ports = lilv_plugin_get_num_ports(w.plugin);
        // Sized once before connecting, because the plug-in keeps the address of each control and
        // a later resize could move them. It is indexed by port number, so the slots of other
        // ports go unused.
        controls.resize(ports);
        for (std::uint32_t i = 0; i < ports; ++i)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index(w.plugin, i);
            if (lilv_port_is_a(w.plugin, port, audio))
            {
                // Audio ports are taken as outputs in port order. When outputs grows, the inner
                // buffers move without changing address, so pointers already connected stay valid.
                outputs.emplace_back(size_t(8192), 0.0f);
                lilv_instance_connect_port(instance, i, outputs.back().data());
            }
            else if (lilv_port_is_a(w.plugin, port, atom) && lilv_port_is_a(w.plugin, port, input))
                lilv_instance_connect_port(instance, i, midiIn);
            else if (lilv_port_is_a(w.plugin, port, atom) && lilv_port_is_a(w.plugin, port, output))
                lilv_instance_connect_port(instance, i, atomOut);
            else if (lilv_port_is_a(w.plugin, port, control))
            {
                LilvNode* def = nullptr;
                lilv_port_get_range(w.plugin, port, &def, nullptr, nullptr);
                // A control port without a default starts at 0.
                controls[i] = def != nullptr ? lilv_node_as_float(def) : 0.0f;
                lilv_node_free(def);
                lilv_instance_connect_port(instance, i, &controls[i]);
            }
        }
        // The input must be a valid empty sequence before the first event is added or the first
        // block runs.
        clearMidi();
        lilv_instance_activate(instance);
    }

    ~Instance()
    {
        if (instance == nullptr) return;
        lilv_instance_deactivate(instance);
        lilv_instance_free(instance);
    }

    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // Queues a three-byte message for the next run. Frame counts from the start of that block, and
    // events are stored in call order, so call with rising frames.
    void midi(std::uint32_t frame, std::uint8_t status, std::uint8_t data1, std::uint8_t data2)
    {
        // The message bytes must directly follow the event header, as the append copies both in
        // one piece: 16 + 3 = 19 bytes, padded to 24 in the sequence.
        struct
        {
            LV2_Atom_Event event;
            std::uint8_t bytes[8];
        } e {};
        e.event.time.frames = frame;
        e.event.body.size = 3;
        e.event.body.type = map(LV2_MIDI__MidiEvent);
        e.bytes[0] = status;
        e.bytes[1] = data1;
        e.bytes[2] = data2;
        lv2_atom_sequence_append_event(sequence(), kAtomCapacity, &e.event);
    }

    // Runs one block: the output is in outputs until the next.
    void run(int frames)
    {
        auto* out = reinterpret_cast<LV2_Atom*>(atomOut);
        // Before each run an atom output port must state its free space as a chunk, here 16384 - 8
        // = 16376 bytes. The plug-in overwrites this header with its own sequence, so it has to be
        // set again for each block.
        out->type = chunkType;
        out->size = kAtomCapacity - sizeof(LV2_Atom);
        lilv_instance_run(instance, std::uint32_t(frames));
        // Empties the queue so that the next block doesn't play the same events again.
        clearMidi();
    }

    // Runs one block and returns its left and right halves appended.
    void run(int frames, std::vector<float>& left, std::vector<float>& right)
    {
        run(frames);
        left.insert(left.end(), outputs[0].begin(), outputs[0].begin() + frames);
        right.insert(right.end(), outputs[1].begin(), outputs[1].begin() + frames);
    }

    // The parameter values the last block reported (patch:Set), by URI.
    std::map<std::string, float> reported()
    {
        std::map<std::string, float> values;
        const LV2_URID set = map(LV2_PATCH__Set), property = map(LV2_PATCH__property), value = map(LV2_PATCH__value);
        const LV2_URID floatType = map(LV2_ATOM__Float), urid = map(LV2_ATOM__URID);
        LV2_ATOM_SEQUENCE_FOREACH (reinterpret_cast<const LV2_Atom_Sequence*>(atomOut), event)
        {
            const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
            if (object->body.otype != set) continue;
            // lv2_atom_object_get leaves a pointer untouched when the property is absent, so both
            // must start as null. A parameter set more than once in the block keeps its last
            // value.
            const LV2_Atom *key = nullptr, *v = nullptr;
            lv2_atom_object_get(object, property, &key, value, &v, 0);
            if (key != nullptr && v != nullptr && key->type == urid && v->type == floatType)
                values[UridMap::unmap(&map, reinterpret_cast<const LV2_Atom_URID*>(key)->body)]
                    = reinterpret_cast<const LV2_Atom_Float*>(v)->body;
        }
        return values;
    }

    LilvInstance* instance = nullptr;
    std::vector<std::vector<float>> outputs;
    LV2_Feature mapFeature {}, unmapFeature {}, optionsFeature {}, boundedFeature {};
    // The null entry ends the list. The pointers lead to members of this object, one reason why an
    // Instance can't be copied.
    const LV2_Feature* features[5] = { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr };

private:
    LV2_Atom_Sequence* sequence() { return reinterpret_cast<LV2_Atom_Sequence*>(midiIn); }
    void clearMidi()
    {
        // Clearing resets only the size, to the 8 bytes of the sequence body header, so type and
        // unit are set here too. Unit 0 means that times are in frames.
        lv2_atom_sequence_clear(sequence());
        sequence()->atom.type = sequenceType;
        sequence()->body.unit = 0;
        sequence()->body.pad = 0;
    }

    // The caller's table must outlive the instance. It is declared ahead of the members below
    // because their initialisers use it.
    UridMap& map;
    // Mapped once: a host's table is no part of the plug-in's cost.
    const LV2_URID chunkType = map(LV2_ATOM__Chunk), sequenceType = map(LV2_ATOM__Sequence);
    LV2_URID_Map mapData { &map, UridMap::map };
    LV2_URID_Unmap unmapData { &map, UridMap::unmap };
    LV2_Options_Option options[4] {};
    int32_t maxBlock = kAnnouncedBlock, minBlock = 1;
    float rate = float(kRate);
    // Atoms need 8-byte alignment, which a plain byte array doesn't promise.
    alignas(8) std::uint8_t midiIn[kAtomCapacity] {};
    alignas(8) std::uint8_t atomOut[kAtomCapacity] {};
    std::vector<float> controls;
};
} // namespace lv2host
