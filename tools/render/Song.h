#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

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
};

// Which parts of a file to play: MIDI channels 1..16 and tracks counted
// from 1; empty means all. The tempo map always comes from every track.
struct SongFilter
{
    std::vector<int> channels, tracks;
};

// Reads a Standard MIDI File. Throws std::runtime_error with a one-line
// reason for a file that cannot be read, is damaged or has timing no song
// can have; the caller checks the length against its own limit.
Song readMidi(const std::string& path, const SongFilter& filter);

// Four bars at 120 bpm: chords under a short melody.
Song demoPhrase();

// Notes a listener might not expect from a file made for a General MIDI
// player, one line each: drums on channel 10 played as notes, and more notes
// at once than the instrument has voices.
std::vector<std::string> warnings(const Song& song, int voices);
} // namespace render
