#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

// What zarvo-render plays: timed MIDI messages and a tempo map, in seconds,
// read from a Standard MIDI File or made up as a demo phrase.
namespace render
{
struct Event
{
    double time;   // seconds
    juce::MidiMessage message;
};

struct Song
{
    std::vector<Event> events;                        // in time order
    std::vector<std::pair<double, double>> tempos;    // (seconds, beats per minute), the first at 0
    double length = 0.0;                              // seconds, to the last event
    std::vector<double> zeroTempos;                   // seconds: tempo events of no length per beat
    std::string chosen;                               // the tracks and channels asked for, as words; empty for all
};

// Which parts of a file to play: MIDI channels 1..16 and tracks counted
// from 1; empty means all. The tempo map always comes from every track.
struct SongFilter
{
    std::vector<int> channels, tracks;
};

// Reads a Standard MIDI File from its bytes; `name` names it in messages.
// Throws std::runtime_error with a one-line reason for a file that is
// damaged or has timing no song can have; the caller checks the length
// against its own limit.
Song readMidi(const juce::MemoryBlock& bytes, const std::string& name, const SongFilter& filter);

// The bytes of a file, or of standard input for "-". Throws std::runtime_error.
juce::MemoryBlock readBytes(const std::string& path, std::istream* standardInput);

// What `--list` prints of a file: its tracks with their names and note
// counts, and the channels its notes use.
std::string describe(const juce::MemoryBlock& bytes, const std::string& name);

// Four bars at 120 bpm: chords under a short melody.
Song demoPhrase();

// Whether anything in the song starts a note.
bool playsNotes(const Song& song);

// Notes a listener might not expect, one line each: nothing to play, a
// tempo of zero, drums on channel 10 played as notes (from a file made for a
// General MIDI player), and more notes at once than the instrument has voices.
std::vector<std::string> warnings(const Song& song, int voices);
} // namespace render
