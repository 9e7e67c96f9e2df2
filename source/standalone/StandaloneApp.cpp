// The standalone app: JUCE's plug-in window and player, started the way a
// Linux studio expects. On the first start it plays through JACK when a JACK
// server runs (ALSA otherwise); every MIDI input opens by default, including
// ones plugged in later, while an input the user turned off stays off, also
// across starts; and the window says so when no audio output is open.

#include "editor/MivoEditor.h"

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace zarvo
{
namespace
{
const juce::Identifier kKnownMidiInputs { "knownMidiInputs" };   // inputs already offered once
constexpr int kMidiScanMs = 1000;
} // namespace

class StandaloneApp : public juce::JUCEApplication, private juce::Timer
{
public:
    StandaloneApp()
    {
        // JUCE's own standalone keeps its settings here: the audio and MIDI
        // choices of earlier starts carry over.
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.folderName = "~/.config";
        properties.setStorageParameters(options);
    }

    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const juce::String&) override
    {
        auto* settings = properties.getUserSettings();
        const bool firstStart = settings->getXmlValue("audioSetup") == nullptr;
        window = std::make_unique<juce::StandaloneFilterWindow>(getApplicationName(), colours::bg, settings, false, juce::String {},
                                                                 nullptr, juce::Array<juce::StandalonePluginHolder::PluginInOuts> {},
                                                                 false);
        holder = window->pluginHolder.get();
        if (firstStart)
            preferJack();
        openNewMidiInputs();
        startTimer(kMidiScanMs);

        if (auto* editor = dynamic_cast<MivoEditor*>(holder->processor->getActiveEditor()))
        {
            auto* devices = &holder->deviceManager;
            editor->watchAudioOutput(
                [devices] {
                    auto* device = devices->getCurrentAudioDevice();
                    return device == nullptr || !device->isOpen() || device->getActiveOutputChannels().isZero();
                },
                [this] { holder->showAudioSettingsDialog(); });
        }
        window->setVisible(true);
    }

    void shutdown() override
    {
        stopTimer();
        window = nullptr;
        properties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (window != nullptr)
            holder->savePluginState();
        quit();
    }

private:
    // JACK (or PipeWire's JACK) owns the sound card on a studio machine: with
    // a server running, play inside its graph rather than beside it.
    void preferJack()
    {
        auto& devices = holder->deviceManager;
        for (auto* type : devices.getAvailableDeviceTypes())
            if (type->getTypeName() == "JACK")
            {
                type->scanForDevices();
                if (!type->getDeviceNames(false).isEmpty())
                    devices.setCurrentAudioDeviceType("JACK", true);
                return;
            }
    }

    // Opens the MIDI inputs never seen before and remembers them, so that
    // one the user turns off stays off.
    void openNewMidiInputs()
    {
        auto* settings = properties.getUserSettings();
        juce::StringArray known;
        known.addLines(settings->getValue(kKnownMidiInputs.toString()));
        bool changed = false;
        for (const auto& input : juce::MidiInput::getAvailableDevices())
            if (!known.contains(input.identifier))
            {
                holder->deviceManager.setMidiInputDeviceEnabled(input.identifier, true);
                known.add(input.identifier);
                changed = true;
            }
        if (changed)
        {
            settings->setValue(kKnownMidiInputs.toString(), known.joinIntoString("\n"));
            holder->saveAudioDeviceState();
        }
    }

    void timerCallback() override { openNewMidiInputs(); }

    juce::ApplicationProperties properties;
    std::unique_ptr<juce::StandaloneFilterWindow> window;
    juce::StandalonePluginHolder* holder = nullptr;
};
} // namespace zarvo

juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new zarvo::StandaloneApp();
}
