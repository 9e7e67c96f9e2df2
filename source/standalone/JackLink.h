#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <memory>

// The app's own line to a JACK server, beside JUCE's audio client: a MIDI
// input port ("Zarvo Wave MIDI:midi_in"), which JUCE 7's JACK device lacks,
// and a watch on the server, which JUCE does not keep once it has gone.
// libjack is loaded when first needed, so the app runs where it is missing.
class JackLink
{
public:
    // Each MIDI message received, from JACK's process thread, with its time
    // in seconds on JUCE's high-resolution millisecond counter.
    using MidiHandler = std::function<void(const juce::MidiMessage&)>;

    explicit JackLink(MidiHandler onMidi);
    ~JackLink();

    // Opens the client if a server runs (never starting one); true while
    // connected. Cheap to call again: a live client is kept.
    bool open();
    void close();
    bool isOpen() const noexcept;

    // The ports a port is connected to, and making a connection; empty and
    // false while closed.
    juce::StringArray connectionsOf(const juce::String& portName) const;
    bool connect(const juce::String& source, const juce::String& destination) const;
    bool portExists(const juce::String& portName) const;

    static constexpr const char* clientName = "Zarvo Wave MIDI";

private:
    struct Library;
    struct State;
    std::unique_ptr<State> state;
};
