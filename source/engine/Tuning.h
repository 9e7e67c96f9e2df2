#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

// Microtuning from Scala files: a scale (.scl) gives the degrees of one
// period, a keyboard mapping (.kbm) says which key plays which degree and
// which key sounds at which frequency. Together they give every MIDI note a
// pitch in semitones on the note scale (69 is 440 Hz), as the engine's
// tuning holds it. Without a mapping, degree 0 sits on note 60 at middle C's
// equal-tempered frequency and the degrees follow key by key.

namespace zarvo
{
using NotePitches = std::array<float, 128>;   // NaN: the key is not mapped and stays silent

struct Scale
{
    std::string description;
    std::vector<double> cents;   // degrees 1..count; the last is the period
};

struct KeyboardMapping
{
    int size = 0;          // 0: every key plays the next degree
    int first = 0, last = 127;
    int middle = 60;       // the key of degree 0
    int reference = 60;    // the key at `frequency`
    double frequency = 261.6255653005986;   // middle C, twelve equal tones from 440 Hz
    int octaveDegree = 0;  // the degree a repeat of the mapping moves by; 0: the period
    std::vector<int> keys; // a degree per key of the pattern, -1 for a key left out
};

// Each reader answers the file read, or std::nullopt with the reason in error.
std::optional<Scale> readScale(const std::string& text, std::string& error);
std::optional<KeyboardMapping> readMapping(const std::string& text, std::string& error);

// Every note's pitch, or std::nullopt with the reason (a mapping naming a
// degree the scale lacks, an unmapped reference key).
std::optional<NotePitches> tunePitches(const Scale& scale, const KeyboardMapping& mapping, std::string& error);

// Twelve equal tones: every note its own number.
NotePitches equalTemperament();
bool isEqualTemperament(const NotePitches& pitches);

// MIDI Tuning Standard frequency data (a key and a 14-bit fraction of a
// semitone), as a pitch; nullopt for 7F 7F 7F, which means "no change".
std::optional<float> tuningStandardPitch(int key, int fractionHigh, int fractionLow);
} // namespace zarvo
