/*
 * Runs a small JACK client through functions looked up in libjack at run time. The message thread
 * opens and closes it, while JACK's own thread calls process, which stamps each MIDI event and
 * passes it to the handler. When the server goes, the shutdown callback just sets an atomic flag;
 * the next open or close then drops the dead client. Both callbacks get the State as their
 * argument, so it lives on the heap at a fixed address.
 */
#include "JackLink.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <dlfcn.h>

// The few libjack functions used, looked up once.
struct JackLink::Library
{
    void* handle = nullptr;
    decltype(&jack_client_open) clientOpen = nullptr;
    decltype(&jack_client_close) clientClose = nullptr;
    decltype(&jack_on_shutdown) onShutdown = nullptr;
    decltype(&jack_set_process_callback) setProcess = nullptr;
    decltype(&jack_port_register) portRegister = nullptr;
    decltype(&jack_activate) activate = nullptr;
    decltype(&jack_port_get_buffer) portBuffer = nullptr;
    decltype(&jack_midi_get_event_count) eventCount = nullptr;
    decltype(&jack_midi_event_get) eventGet = nullptr;
    decltype(&jack_get_sample_rate) sampleRate = nullptr;
    decltype(&jack_port_by_name) portByName = nullptr;
    decltype(&jack_port_get_all_connections) allConnections = nullptr;
    decltype(&jack_connect) connect = nullptr;
    decltype(&jack_free) free = nullptr;

    // The library is loaded at the first call and stays loaded; a failed load is not tried again
    // while the app runs.
    static Library* get()
    {
        static Library library;
        return library.handle != nullptr ? &library : nullptr;
    }

private:
    Library()
    {
        handle = dlopen("libjack.so.0", RTLD_LAZY | RTLD_LOCAL);
        if (handle == nullptr)
            return;
        bool found = true;
        // `function` is a reference to one of the pointers above, so the reference is stripped to
        // get the type to cast to. A single missing name leaves `found` false for good.
        const auto find = [&](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(handle, name));
            found = found && function != nullptr;
        };
        find(clientOpen, "jack_client_open");
        find(clientClose, "jack_client_close");
        find(onShutdown, "jack_on_shutdown");
        find(setProcess, "jack_set_process_callback");
        find(portRegister, "jack_port_register");
        find(activate, "jack_activate");
        find(portBuffer, "jack_port_get_buffer");
        find(eventCount, "jack_midi_get_event_count");
        find(eventGet, "jack_midi_event_get");
        find(sampleRate, "jack_get_sample_rate");
        find(portByName, "jack_port_by_name");
        find(allConnections, "jack_port_get_all_connections");
        find(connect, "jack_connect");
        find(free, "jack_free");
        if (!found)
            handle = nullptr;   // an unusable libjack counts as none
    }
};

struct JackLink::State
{
    MidiHandler onMidi;
    Library* jack = Library::get();
    jack_client_t* client = nullptr;
    jack_port_t* midiIn = nullptr;
    std::atomic<bool> serverGone { false };
    double sampleRate = 48000.0;

    // Runs on JACK's process thread once per block, so the handler it calls must not block.
    static int process(jack_nframes_t frames, void* arg)
    {
        auto& self = *static_cast<State*>(arg);
        void* buffer = self.jack->portBuffer(self.midiIn, frames);
        // Read once per block, so that the events in it keep their exact spacing.
        const double now = juce::Time::getMillisecondCounterHiRes() * 0.001;
        const uint32_t count = self.jack->eventCount(buffer);
        for (uint32_t i = 0; i < count; ++i)
        {
            jack_midi_event_t event;
            if (self.jack->eventGet(&event, buffer, i) != 0 || event.size == 0)
                continue;
            // An event's time is its frame offset within the block: frame 240 at 48000 Hz is 0.005
            // s after `now`.
            const double when = now + static_cast<double>(event.time) / self.sampleRate;
            // MidiMessage copies the bytes, which matters because JACK's buffer is valid only
            // during this call.
            self.onMidi(juce::MidiMessage(event.buffer, static_cast<int>(event.size), when));
        }
        return 0;
    }

    // Called by libjack when the server goes: the client is dead, and is
    // closed from the message thread.
    static void shutdown(void* arg) { static_cast<State*>(arg)->serverGone.store(true); }
};

JackLink::JackLink(MidiHandler onMidi) : state(std::make_unique<State>())
{
    state->onMidi = std::move(onMidi);
}

JackLink::~JackLink()
{
    close();
}

bool JackLink::open()
{
    auto& s = *state;
    // A client whose server went still has its pointer, and without this the next line would
    // report it as connected.
    if (s.client != nullptr && s.serverGone.load())
        close();
    if (s.client != nullptr)
        return true;
    if (s.jack == nullptr)
        return false;

    jack_status_t status {};
    s.client = s.jack->clientOpen(clientName, JackNoStartServer, &status);
    if (s.client == nullptr)
        return false;
    // Cleared before the shutdown callback is registered; clearing it later could wipe out a
    // report that had just come in.
    s.serverGone.store(false);
    s.sampleRate = static_cast<double>(s.jack->sampleRate(s.client));
    s.midiIn = s.jack->portRegister(s.client, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    s.jack->onShutdown(s.client, State::shutdown, &s);
    s.jack->setProcess(s.client, State::process, &s);
    // Activation comes last, because process may run from then on and reads the port, the sample
    // rate and the handler.
    if (s.midiIn == nullptr || s.jack->activate(s.client) != 0)
    {
        // Leaves no half-made client behind, so a later call starts afresh.
        close();
        return false;
    }
    return true;
}

void JackLink::close()
{
    auto& s = *state;
    if (s.client == nullptr)
        return;
    // A client whose server has gone is dropped: closing it would wait on a
    // server that is not there. What it holds is small and lost once.
    if (!s.serverGone.load())
        s.jack->clientClose(s.client);
    s.client = nullptr;
    s.midiIn = nullptr;
}

bool JackLink::isOpen() const noexcept
{
    // Turns false as soon as the server goes, even before close has dropped the client.
    return state->client != nullptr && !state->serverGone.load();
}

// An unknown port gives an empty list just like an unconnected one; portExists tells the two
// apart.
juce::StringArray JackLink::connectionsOf(const juce::String& portName) const
{
    juce::StringArray found;
    if (!isOpen())
        return found;
    auto& s = *state;
    if (jack_port_t* port = s.jack->portByName(s.client, portName.toRawUTF8()))
        if (const char** names = s.jack->allConnections(s.client, port))
        {
            for (const char** name = names; *name != nullptr; ++name)
                found.add(juce::String::fromUTF8(*name));
            s.jack->free(names);
        }
    return found;
}

bool JackLink::connect(const juce::String& source, const juce::String& destination) const
{
    // JACK returns an error code for a connection that already exists, so that case answers false
    // as well.
    return isOpen() && state->jack->connect(state->client, source.toRawUTF8(), destination.toRawUTF8()) == 0;
}

bool JackLink::portExists(const juce::String& portName) const
{
    return isOpen() && state->jack->portByName(state->client, portName.toRawUTF8()) != nullptr;
}
