// The standalone app: JUCE's plug-in window and player, started the way a
// Linux studio expects. On the first start it plays through JACK when a JACK
// server runs (ALSA otherwise); every MIDI input opens by default, including
// ones plugged in later, while an input the user turned off stays off, also
// across starts; and the window says so when no audio output is open.
// The sound is never lost: it is saved a moment after each change, at every
// way out (the close button, Ctrl-C, SIGTERM at logout, SIGHUP), and the
// settings file is replaced whole, never written in place. On JACK it also
// takes MIDI through a JACK port of its own, and it follows the server: when
// the server goes it says so and keeps looking, and when a server (back or
// new) runs while nothing plays, it plays through it, wired as before.

#include "editor/MivoEditor.h"
#include "editor/ScreenArea.h"
#include "standalone/JackLink.h"

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace zarvo
{
namespace
{
const juce::String kJack { "JACK" };
const juce::Identifier kKnownMidiInputs { "knownMidiInputs" };   // inputs already offered once
constexpr int kTickMs = 1000;   // new MIDI inputs, the JACK server, the window hints and the sound are looked at

// A signal only writes a byte here; the message loop reads it and quits the
// way the close button does.
int signalPipe[2] = { -1, -1 };

void onQuitSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}
} // namespace

class StandaloneApp : public juce::JUCEApplication, private juce::Timer, private juce::ComponentListener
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
        catchQuitSignals();
        rememberSavedState();
        startTimer(kTickMs);

        // Every editor shows the line about a missing audio output, also one
        // the window builds anew after "Reset to default state".
        MivoEditor::onOpened() = [this](MivoEditor& editor) {
            auto* devices = &holder->deviceManager;
            editor.watchAudioOutput(
                [devices] {
                    auto* device = devices->getCurrentAudioDevice();
                    return device == nullptr || !device->isOpen() || !device->isPlaying()
                           || device->getActiveOutputChannels().isZero();
                },
                [this] { holder->showAudioSettingsDialog(); });
        };
        if (auto* editor = dynamic_cast<MivoEditor*>(holder->processor->getActiveEditor()))
            MivoEditor::onOpened()(*editor);
        window->setVisible(true);
        keepOnScreen();
        window->addComponentListener(this);
    }

    void shutdown() override
    {
        stopTimer();
        jack.close();   // its MIDI goes to the player, which goes with the window
        if (window != nullptr)
            window->removeComponentListener(this);
        saveState();
        MivoEditor::onOpened() = nullptr;
        window = nullptr;
        properties.saveIfNeeded();
    }

    void systemRequestedQuit() override { quit(); }

private:
    // JACK (or PipeWire's JACK) owns the sound card on a studio machine: with
    // a server running, play inside its graph rather than beside it.
    void preferJack()
    {
        auto& devices = holder->deviceManager;
        for (auto* type : devices.getAvailableDeviceTypes())
            if (type->getTypeName() == kJack)
            {
                type->scanForDevices();
                if (!type->getDeviceNames(false).isEmpty())
                    devices.setCurrentAudioDeviceType(kJack, true);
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

    // JUCE places the window within the whole display, where a panel may
    // cover its edge, and tells the window manager nothing of the editor's
    // limits and ratio, so that maximising stretched the window off the
    // screen. Both are done here, and the hints again after every change of
    // the window's bounds, since JUCE rewrites them.
    void keepOnScreen()
    {
        const auto& displays = juce::Desktop::getInstance().getDisplays();
        const auto* display = displays.getDisplayForRect(window->getScreenBounds());
        if (display == nullptr)
            return;
        const auto area = usableScreenArea(*display);
        if (!area.contains(window->getScreenBounds()) && !area.isEmpty())
            window->setBounds(window->getBounds().constrainedWithin(area));
        hintWindowSizes();
    }

    void componentMovedOrResized(juce::Component&, bool, bool) override { hintWindowSizes(); }

    void hintWindowSizes()
    {
        auto* editor = holder->processor != nullptr ? holder->processor->getActiveEditor() : nullptr;
        auto* limits = editor != nullptr ? editor->getConstrainer() : nullptr;
        if (limits == nullptr || window->isFullScreen())
            return;
        const juce::Point<int> frame { window->getWidth() - editor->getWidth(), window->getHeight() - editor->getHeight() };
        setWindowSizeHints(*window, { limits->getMinimumWidth() + frame.x, limits->getMinimumHeight() + frame.y },
                           { limits->getMaximumWidth() + frame.x, limits->getMaximumHeight() + frame.y },
                           limits->getFixedAspectRatio(), frame);
    }

    void timerCallback() override
    {
        openNewMidiInputs();
        followJack();
        hintWindowSizes();   // JUCE may have replaced them since
        if (currentState() != savedState)
            saveState();
    }

    juce::MemoryBlock currentState() const
    {
        juce::MemoryBlock state;
        if (holder->processor != nullptr)
            holder->processor->getStateInformation(state);
        return state;
    }

    void rememberSavedState() { savedState = currentState(); }

    // Writes the sound into the settings file at once; the file is written
    // to a scratch file beside it and renamed over it, so a kill or a power
    // cut leaves the old file or the new one, never half of one.
    void saveState()
    {
        if (holder == nullptr || holder->processor == nullptr)
            return;
        holder->savePluginState();
        properties.getUserSettings()->saveIfNeeded();
        rememberSavedState();
    }

    // JACK, as a studio runs it: the server may stop and start again, or
    // start after the app. The app's own JACK client (its MIDI input) is
    // kept while the app plays through JACK or plays nothing, and serves as
    // the watch on the server.
    void followJack()
    {
        auto& devices = holder->deviceManager;
        auto* device = devices.getCurrentAudioDevice();
        const bool onJack = devices.getCurrentAudioDeviceType() == kJack;
        const bool playing = device != nullptr && device->isOpen() && device->isPlaying();
        if (playing && !onJack)
        {
            jack.close();
            return;
        }
        if (!jack.open())
            return;   // no server runs
        if (playing)
        {
            rememberJackWiring();
            return;
        }
        playThroughJack();
    }

    // Where the outputs go, while they play, to be wired the same way again.
    void rememberJackWiring()
    {
        for (int i = 0; i < 2; ++i)
        {
            const auto wired = jack.connectionsOf(outputPort(i));
            if (!wired.isEmpty() || !jack.portExists(outputPort(i)))
                jackWiring[i] = wired;
        }
    }

    static juce::String outputPort(int i) { return juce::String(JucePlugin_Name) + ":out_" + juce::String(i + 1); }

    void playThroughJack()
    {
        auto& devices = holder->deviceManager;
        auto setup = devices.getAudioDeviceSetup();
        const bool wasJack = devices.getCurrentAudioDeviceType() == kJack;
        // Notes whose note-off went down with the server would hang.
        holder->player.getMidiMessageCollector().addMessageToQueue(
            juce::MidiMessage::allNotesOff(1).withTimeStamp(juce::Time::getMillisecondCounterHiRes() * 0.001));
        if (auto* synth = dynamic_cast<MivoProcessor*>(holder->processor.get()))
            synth->keyboardState.allNotesOff(0);
        // JUCE keeps the device the server took with it, closed; reopening
        // the same setup would change nothing, so it is dropped first.
        devices.closeAudioDevice();
        juce::AudioIODeviceType* type = nullptr;
        for (auto* t : devices.getAvailableDeviceTypes())
            if (t->getTypeName() == kJack)
                type = t;
        if (type == nullptr)
            return;
        type->scanForDevices();
        if (!wasJack)
            devices.setCurrentAudioDeviceType(kJack, true);
        else
        {
            const auto outputs = type->getDeviceNames(false);
            if (outputs.isEmpty())
                return;
            if (!outputs.contains(setup.outputDeviceName))
                setup.outputDeviceName = outputs[type->getDefaultDeviceIndex(false)];
            setup.inputDeviceName = {};
            devices.setAudioDeviceSetup(setup, true);
        }
        for (int i = 0; i < 2; ++i)
            for (const auto& destination : jackWiring[i])
                jack.connect(outputPort(i), destination);
    }

    // Ctrl-C, SIGTERM (logout, shutdown, a service manager) and SIGHUP (the
    // terminal closed) quit as the close button does, saving first. A signal
    // ignored at start (nohup) stays ignored; a second one while quitting
    // takes its default action, in case saving hangs.
    void catchQuitSignals()
    {
        if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        juce::LinuxEventLoop::registerFdCallback(signalPipe[0], [this](int fd) {
            char drained[16];
            while (::read(fd, drained, sizeof drained) > 0) {}
            systemRequestedQuit();
        });
        for (const int sig : { SIGINT, SIGTERM, SIGHUP })
        {
            struct sigaction previous {};
            if (::sigaction(sig, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
                continue;
            struct sigaction action {};
            action.sa_handler = onQuitSignal;
            sigemptyset(&action.sa_mask);
            action.sa_flags = static_cast<int>(SA_RESETHAND | SA_RESTART);
            ::sigaction(sig, &action, nullptr);
        }
    }

    juce::ApplicationProperties properties;
    std::unique_ptr<juce::StandaloneFilterWindow> window;
    juce::StandalonePluginHolder* holder = nullptr;
    juce::MemoryBlock savedState;   // the sound as the settings file holds it
    juce::StringArray jackWiring[2];   // where out_1 and out_2 were connected
    JackLink jack { [this](const juce::MidiMessage& message) {
        holder->player.getMidiMessageCollector().addMessageToQueue(message);
    } };
};
} // namespace zarvo

juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new zarvo::StandaloneApp();
}
