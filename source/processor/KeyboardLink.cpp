/*
 * Passes notes both ways between a keyboard state and its other side: keys played on the state are
 * queued as MIDI bytes, and host notes are kept as bits that showHostNotes() plays into the state.
 * The showing flag keeps those mirrored notes out of the queue.
 */
#include "KeyboardLink.h"

KeyboardLink::KeyboardLink(juce::MidiKeyboardState& s) : state(s)
{
    state.addListener(this);
}

KeyboardLink::~KeyboardLink()
{
    state.removeListener(this);
}

// The state calls these holding its own lock, so two threads pressing keys
// still take turns writing to the queue.
void KeyboardLink::handleNoteOn(juce::MidiKeyboardState*, int channel, int note, float velocity)
{
    if (!showing) push(juce::MidiMessage::noteOn(channel, note, velocity));
}

void KeyboardLink::handleNoteOff(juce::MidiKeyboardState*, int channel, int note, float)
{
    if (!showing) push(juce::MidiMessage::noteOff(channel, note));
}

void KeyboardLink::push(const juce::MidiMessage& message)
{
    Key key {};
    std::copy_n(message.getRawData(), key.bytes.size(), key.bytes.begin());
    // A full queue drops the key: the audio thread has stopped taking them,
    // and nothing would play it anyway.
    const auto scope = fifo.write(1);
    // One slot lies in either block; the write is published when scope ends, after the key is
    // stored.
    if (scope.blockSize1 > 0) keys[static_cast<size_t>(scope.startIndex1)] = key;
    else if (scope.blockSize2 > 0) keys[static_cast<size_t>(scope.startIndex2)] = key;
}

void KeyboardLink::hostNote(int note, bool on) noexcept
{
    if (note < 0 || note > 127) return;
    // Note 60 is bit 28 of word 1.
    const auto bit = std::uint32_t(1) << (note & 31);
    auto& word = hostNotes[static_cast<size_t>(note >> 5)];
    if (on) word.fetch_or(bit, std::memory_order_relaxed);
    else word.fetch_and(~bit, std::memory_order_relaxed);
}

void KeyboardLink::hostNotesOff() noexcept
{
    for (auto& word : hostNotes) word.store(0, std::memory_order_relaxed);
}

void KeyboardLink::showHostNotes()
{
    const juce::ScopedValueSetter<bool> quiet(showing, true);
    for (int w = 0; w < kWords; ++w)
    {
        const std::uint32_t now = hostNotes[static_cast<size_t>(w)].load(std::memory_order_relaxed);
        // Only differences since the last call count, so a note switched on and off in between is
        // not shown.
        const std::uint32_t changed = now ^ shown[static_cast<size_t>(w)];
        for (int b = 0; b < 32; ++b)
        {
            if ((changed >> b & 1u) == 0) continue;
            const int note = w * 32 + b;
            if (now >> b & 1u) state.noteOn(kShownChannel, note, 1.0f);
            else state.noteOff(kShownChannel, note, 0.0f);
        }
        shown[static_cast<size_t>(w)] = now;
    }
}

void KeyboardLink::reset() noexcept
{
    takeKeys([](const Key&) {});
    // shown keeps its bits, so the next showHostNotes() sees the lit notes as changed and releases
    // them.
    hostNotesOff();
}
