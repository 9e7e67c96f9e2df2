// Loads the built VST3 and LV2 bundles through JUCE's own hosting code (the
// LV2 host is lilv underneath), the way a DAW does, and checks what a user
// would rely on: identity, parameters, programs, sound, state and block sizes.

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <memory>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kAnnouncedBlock = 512;

struct Format
{
    const char* name;
    std::function<std::unique_ptr<juce::AudioPluginFormat>()> make;
    juce::String identifier;   // bundle path for VST3, URI for LV2
    juce::String searchPath;
};

void PrintTo(const Format& f, std::ostream* os)
{
    *os << f.name;
}

std::vector<Format> formats()
{
    return {
        { "VST3", [] { return std::make_unique<juce::VST3PluginFormat>(); }, ZARVO_VST3_BUNDLE, {} },
        { "LV2", [] { return std::make_unique<juce::LV2PluginFormat>(); }, ZARVO_LV2_URI, ZARVO_LV2_DIR },
    };
}

struct Host : ::testing::TestWithParam<Format>
{
    std::unique_ptr<juce::AudioPluginFormat> format;
    juce::PluginDescription description;

    void SetUp() override
    {
        const Format& f = GetParam();
        format = f.make();
        if (f.searchPath.isNotEmpty())
            format->searchPathsForPlugins(juce::FileSearchPath(f.searchPath), true, false);
        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile(found, f.identifier);
        ASSERT_EQ(found.size(), 1) << f.identifier;
        description = *found[0];
    }

    std::unique_ptr<juce::AudioPluginInstance> instantiate()
    {
        juce::String error;
        auto instance = format->createInstanceFromDescription(description, kRate, kAnnouncedBlock, error);
        EXPECT_NE(instance, nullptr) << error;
        if (instance != nullptr)
        {
            instance->setRateAndBufferSizeDetails(kRate, kAnnouncedBlock);
            instance->prepareToPlay(kRate, kAnnouncedBlock);
        }
        return instance;
    }

    // Renders `blocks` blocks of `size` samples, the first one starting a note.
    static float renderPeak(juce::AudioPluginInstance& plugin, int size, int blocks, bool noteOn, int checked = -1)
    {
        if (checked < 0) checked = size;
        juce::AudioBuffer<float> buffer(juce::jmax(2, plugin.getTotalNumOutputChannels()), size);
        float peak = 0.0f;
        for (int b = 0; b < blocks; ++b)
        {
            juce::MidiBuffer midi;
            if (noteOn && b == 0) midi.addEvent(juce::MidiMessage::noteOn(1, 60, juce::uint8(110)), 0);
            buffer.clear();
            plugin.processBlock(buffer, midi);
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                for (int i = 0; i < checked; ++i)
                {
                    const float v = buffer.getSample(ch, i);
                    EXPECT_TRUE(std::isfinite(v));
                    peak = std::max(peak, std::fabs(v));
                }
        }
        return peak;
    }
};
} // namespace

TEST_P(Host, IdentityParametersAndPrograms)
{
    EXPECT_EQ(description.name, "Zarvo Wave");
    EXPECT_TRUE(description.isInstrument);
    auto plugin = instantiate();
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->getName(), "Zarvo Wave");
    EXPECT_TRUE(plugin->acceptsMidi());
    EXPECT_EQ(plugin->getTotalNumOutputChannels(), 2);

    const auto& params = plugin->getParameters();
    ASSERT_GE(params.size(), 64);
    juce::StringArray names;
    for (auto* p : params) names.add(p->getName(64));
    for (const char* expected : { "OSC A Table", "FILTER Cutoff", "ENV 2 Attack", "LFO Rate 2", "MOD A FM B>A", "FX Size" })
        EXPECT_TRUE(names.contains(expected)) << expected;

    EXPECT_EQ(plugin->getNumPrograms(), 35);
    juce::StringArray programs;
    for (int i = 0; i < plugin->getNumPrograms(); ++i) programs.add(plugin->getProgramName(i));
    EXPECT_TRUE(programs.contains("Zarvo Lead"));
    EXPECT_TRUE(programs.contains("Glass Sync Pluck"));
}

TEST_P(Host, PlaysANoteAndSurvivesEveryBlockSize)
{
    auto plugin = instantiate();
    ASSERT_NE(plugin, nullptr);
    EXPECT_GT(renderPeak(*plugin, 256, 20, true), 0.05f);
    for (const int size : { 1, 17, 256, 4096, 3 * kAnnouncedBlock })
    {
        SCOPED_TRACE(size);
        // JUCE 7.0.5's VST3 wrapper renders into scratch channels of the
        // announced size and copies the whole host block out of them, so past
        // the announced size it returns whatever lies beyond its buffer. The
        // plug-in writes nothing there (the heap stays intact); only the part
        // the host announced can be checked.
        const bool overrun = GetParam().name == std::string("VST3") && size > kAnnouncedBlock;
        const float peak = renderPeak(*plugin, size, size == 1 ? 300 : 4, false, overrun ? kAnnouncedBlock : size);
        EXPECT_LE(peak, 1.0f);
    }
    plugin->releaseResources();
}

TEST_P(Host, StateMovesToASecondInstance)
{
    auto first = instantiate();
    auto second = instantiate();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);

    auto find = [](juce::AudioPluginInstance& p, const char* name) -> juce::AudioProcessorParameter* {
        for (auto* param : p.getParameters())
            if (param->getName(64) == name) return param;
        return nullptr;
    };
    auto* cutoff = find(*first, "FILTER Cutoff");
    auto* volume = find(*first, "VOICE Volume");
    ASSERT_NE(cutoff, nullptr);
    ASSERT_NE(volume, nullptr);
    cutoff->setValueNotifyingHost(0.25f);
    volume->setValueNotifyingHost(0.8f);
    renderPeak(*first, 64, 1, false);   // let the plug-in see the change

    juce::MemoryBlock state;
    first->getStateInformation(state);
    ASSERT_GT(state.getSize(), 0u);
    second->setStateInformation(state.getData(), int(state.getSize()));
    renderPeak(*second, 64, 1, false);

    EXPECT_NEAR(find(*second, "FILTER Cutoff")->getValue(), 0.25f, 1e-4f);
    EXPECT_NEAR(find(*second, "VOICE Volume")->getValue(), 0.8f, 1e-4f);
}

INSTANTIATE_TEST_SUITE_P(Formats, Host, ::testing::ValuesIn(formats()),
                         [](const auto& info) { return std::string(info.param.name); });
