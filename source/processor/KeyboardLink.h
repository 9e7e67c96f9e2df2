#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>

// The on-screen keyboard and the audio thread, with no lock between them.
// The keyboard's state locks on every change, so the audio thread never
// touches it: keys pressed on the message thread reach the audio thread
// through a wait-free queue, and the notes a host plays come back as bits
// the editor shows on its own timer.
class KeyboardLink : private juce::MidiKeyboardState::Listener
{
public:
    // A key as the MIDI message the keyboard's state would have sent.
    struct Key
    {
        std::array<juce::uint8, 3> bytes;
    };

    explicit KeyboardLink(juce::MidiKeyboardState& state);
    ~KeyboardLink() override;

    // Audio thread: every key pressed or released since the last call, in order.
    template <typename Apply>
    void takeKeys(Apply&& apply) noexcept
    {
        const auto scope = fifo.read(fifo.getNumReady());
        for (int i = 0; i < scope.blockSize1; ++i) apply(keys[static_cast<size_t>(scope.startIndex1 + i)]);
        for (int i = 0; i < scope.blockSize2; ++i) apply(keys[static_cast<size_t>(scope.startIndex2 + i)]);
    }

    // Audio thread: a note the host played started or ended, or all ended.
    void hostNote(int note, bool on) noexcept;
    void hostNotesOff() noexcept;

    // Message thread: brings the keys shown for the host's notes up to date.
    void showHostNotes();

    // Where blocks are prepared, never during one: forgets the keys not yet
    // taken and the host's notes.
    void reset() noexcept;

private:
    static constexpr int kCapacity = 512;    // far more than hands and a mouse press between two blocks
    static constexpr int kWords = 128 / 32;
    static constexpr int kShownChannel = 1;  // the host's notes are shown on the keyboard's own channel

    void handleNoteOn(juce::MidiKeyboardState*, int channel, int note, float velocity) override;
    void handleNoteOff(juce::MidiKeyboardState*, int channel, int note, float velocity) override;
    void push(const juce::MidiMessage& message);

    juce::MidiKeyboardState& state;
    juce::AbstractFifo fifo { kCapacity };
    std::array<Key, kCapacity> keys {};
    std::array<std::atomic<std::uint32_t>, kWords> hostNotes {};   // written by the audio thread
    std::array<std::uint32_t, kWords> shown {};                      // message thread: what the keys show
    bool showing = false;   // message thread: the keys change for the display, not played by the user
};
