/*
 * Holds the constant table that describes every parameter, and the order in which its sections are
 * listed. A parameter's index is its row number, so the rows must stand in the same order as the
 * names in ZARVO_PARAMETER_IDS; a check at compile time compares the two. The rest of the program
 * reaches the data through three small functions: one for the rows, one for the section order and
 * one that finds a row by its id.
 */
#include "ParamTable.h"

#include <cstring>

namespace zarvo
{
namespace
{
// Shared by both oscillators. A name added here needs the max of both table rows raised as well,
// since max is the last index: eight names, max 7.
constexpr const char* kTables = "ANALOG|HARMONIC|PULSE|VOWEL|BELL|GLASS|GROWL|DIGITAL";
// The value is a position in this list, not the octave itself: the default of 2 picks "0", and
// "+1" has index 3.
constexpr const char* kOctaves = "-2|-1|0|+1|+2";
// Both LFOs use this list, so their indices mean the same shapes.
constexpr const char* kShapes = "SIN|TRI|SAW|SQR|S&H";
constexpr const char* kOffOn = "OFF|ON";

// With choices, a row's values are indices: min is 0, max is the number of names less one, and a
// default of 2 for the unison voices means "3". Percentages are stored as fractions, so 0.8 is
// shown as 80 %. A centre above 0 is the value at the middle of the travel and has to lie between
// min and max; 0 means linear. The id is the key under which a saved state keeps the value, so a
// renamed id no longer finds its old value. The unit must be spelled as the text conversions
// compare it.
constexpr ParamInfo kTable[kNumParams] = {
    // id         name          section    min      max     def     centre choices  unit  tip
    { "atable",  "Table",      "OSC A",   0.0f,    7.0f,   0.0f,   0.0f, kTables,  "",   "Which wavetable oscillator A plays." },
    { "apos",    "Position",   "OSC A",   0.0f,    1.0f,   0.0f,   0.0f, nullptr,  "%",  "Where in the wavetable: scans through its 16 frames." },
    { "awarp",   "Warp",       "OSC A",  -1.0f,    1.0f,   0.0f,   0.0f, nullptr,  "%",  "Bends the waveform's timing: brighter (+) or rounder (-)." },
    { "aoct",    "Octave",     "OSC A",   0.0f,    4.0f,   2.0f,   0.0f, kOctaves, "",   "Octave of oscillator A." },
    { "alvl",    "Level",      "OSC A",   0.0f,    1.0f,   0.8f,   0.0f, nullptr,  "%",  "Volume of oscillator A." },
    { "btable",  "Table",      "OSC B",   0.0f,    7.0f,   3.0f,   0.0f, kTables,  "",   "Which wavetable oscillator B plays." },
    { "bpos",    "Position",   "OSC B",   0.0f,    1.0f,   0.3f,   0.0f, nullptr,  "%",  "Where in the wavetable." },
    { "bwarp",   "Warp",       "OSC B",  -1.0f,    1.0f,   0.0f,   0.0f, nullptr,  "%",  "Bends the waveform's timing." },
    { "boct",    "Octave",     "OSC B",   0.0f,    4.0f,   2.0f,   0.0f, kOctaves, "",   "Octave of oscillator B." },
    { "bsemi",   "Semi",       "OSC B", -12.0f,   12.0f,   0.0f,   0.0f, nullptr,  "st", "Interval to oscillator A." },
    { "bfine",   "Fine",       "OSC B", -50.0f,   50.0f,   7.0f,   0.0f, nullptr,  "ct", "Detune in cents." },
    { "blvl",    "Level",      "OSC B",   0.0f,    1.0f,   0.5f,   0.0f, nullptr,  "%",  "Volume of oscillator B." },
    { "uni",     "Voices",     "UNISON",  0.0f,    6.0f,   2.0f,   0.0f, "1|2|3|4|5|6|7", "", "Copies of each oscillator per note." },
    { "unidet",  "Detune",     "UNISON",  0.0f,    1.0f,   0.25f,  0.0f, nullptr,  "%",  "How far apart the copies are tuned." },
    { "uniwide", "Width",      "UNISON",  0.0f,    1.0f,   0.8f,   0.0f, nullptr,  "%",  "Stereo spread of the copies." },
    { "sub",     "Sub",        "UNISON",  0.0f,    1.0f,   0.0f,   0.0f, nullptr,  "%",  "Sine one octave below oscillator A." },
    { "noise",   "Noise",      "UNISON",  0.0f,    1.0f,   0.0f,   0.0f, nullptr,  "%",  "White noise." },
    { "ftype",   "Type",       "FILTER",  0.0f,    4.0f,   0.0f,   0.0f, "LP24|LP12|BP|HP|NOTCH", "", "Filter type." },
    { "cutoff",  "Cutoff",     "FILTER", 20.0f, 20000.0f, 6000.0f, 1000.0f, nullptr, "Hz", "Filter cutoff." },
    { "reso",    "Reso",       "FILTER",  0.0f,    1.0f,   0.15f,  0.0f, nullptr,  "%",  "Resonance." },
    { "fdrive",  "Drive",      "FILTER",  0.0f,    1.0f,   0.1f,   0.0f, nullptr,  "%",  "Saturation into the filter." },
    { "fenv",    "Env",        "FILTER", -1.0f,    1.0f,   0.2f,   0.0f, nullptr,  "%",  "Filter envelope amount." },
    { "fkey",    "Key",        "FILTER",  0.0f,    1.0f,   0.4f,   0.0f, nullptr,  "%",  "Cutoff follows the keyboard." },
    { "fa",      "Attack",     "ENV 2",   0.001f, 10.0f,   0.005f, 0.4f, nullptr,  "s",  "Envelope 2 attack (filter and position)." },
    { "fd",      "Decay",      "ENV 2",   0.001f, 10.0f,   0.6f,   0.6f, nullptr,  "s",  "Envelope 2 decay." },
    { "fs",      "Sustain",    "ENV 2",   0.0f,    1.0f,   0.3f,   0.0f, nullptr,  "%",  "Envelope 2 sustain." },
    { "fr",      "Release",    "ENV 2",   0.001f, 10.0f,   0.4f,   0.6f, nullptr,  "s",  "Envelope 2 release." },
    { "aa",      "Attack",     "AMP",     0.001f, 10.0f,   0.004f, 0.4f, nullptr,  "s",  "Volume attack." },
    { "ad",      "Decay",      "AMP",     0.001f, 10.0f,   0.6f,   0.6f, nullptr,  "s",  "Volume decay." },
    { "as",      "Sustain",    "AMP",     0.0f,    1.0f,   0.85f,  0.0f, nullptr,  "%",  "Volume sustain." },
    { "ar",      "Release",    "AMP",     0.001f, 10.0f,   0.4f,   0.6f, nullptr,  "s",  "Volume release." },
    { "lshape",  "Shape",      "LFO",     0.0f,    4.0f,   0.0f,   0.0f, kShapes,  "",   "LFO wave." },
    { "lsync",   "Sync",       "LFO",     0.0f,    7.0f,   0.0f,   0.0f, "FREE|2/1|1/1|1/2|1/4|1/8|1/16|1/8T", "", "Free: the Rate knob. A note value locks to the tempo." },
    { "lrate",   "Rate",       "LFO",     0.02f,  20.0f,   0.5f,   1.5f, nullptr,  "Hz", "LFO speed when free." },
    { "lretrig", "Retrig",     "LFO",     0.0f,    1.0f,   0.0f,   0.0f, kOffOn,   "",   "Restart the LFO with every new note." },
    { "l2shape", "LFO2",       "LFO",     0.0f,    4.0f,   1.0f,   0.0f, kShapes,  "",   "Shape of LFO 2 (used in MOD A and MOD B)." },
    { "l2rate",  "Rate 2",     "LFO",     0.02f,  20.0f,   0.3f,   1.5f, nullptr,  "Hz", "Speed of LFO 2." },
    { "afm",     "FM B>A",     "MOD A",   0.0f,    1.0f,   0.0f,   0.0f, nullptr,  "%",  "Oscillator B bends A's phase: metallic, glassy, FM tones." },
    { "aring",   "Ring",       "MOD A",   0.0f,    1.0f,   0.0f,   0.0f, nullptr,  "%",  "Ring-modulates A with B: bells and clangs." },
    { "aenvw",   "Env>Warp",   "MOD A",  -1.0f,    1.0f,   0.0f,   0.0f, nullptr,  "%",  "Envelope 2 bends A's waveform." },
    { "al2pos",  "LFO2>Pos",   "MOD A",  -1.0f,    1.0f,   0.0f,   0.0f, nullptr,  "%",  "LFO 2 scans A's wavetable." },
    { "al2w",    "LFO2>Wrp",   "MOD A",  -1.0f,    1.0f,   0.0f,   0.0f, nullptr,  "%",  "LFO 2 bends A's waveform." },
    { "avelpos", "Vel>Pos",    "MOD A",  -1.0f,    1.0f,   0.0f,   0.0f, nullptr,  "%",  "Harder playing scans further into A's table." },
    { "bfm",     "FM A>B",     "MOD B",   0.0f,    1.0f,   0.0f,   0.0f, nullptr,  "%",  "Oscillator A bends B's phase." },
    { "bsync",   "Sync",       "MOD B",   0.0f,    1.0f,   0.0f,   0.0f, kOffOn,   "",   "B restarts with A: tearing sync sounds (tune B up)." },
    { "benvw",   "Env>Warp",   "MOD B",  -1.0f,    1.0f,   0.0f,   0.0f, nullptr,  "%",  "Envelope 2 bends B's waveform." },
    { "bl2pos",  "LFO2>Pos",   "MOD B",  -1.0f,    1.0f,   0.0f,   0.0f, nullptr,  "%",  "LFO 2 scans B's wavetable." },
    { "bl2w",    "LFO2>Wrp",   "MOD B",  -1.0f,    1.0f,   0.0f,   0.0f, nullptr,  "%",  "LFO 2 bends B's waveform." },
    { "bvelpos", "Vel>Pos",    "MOD B",  -1.0f,    1.0f,   0.0f,   0.0f, nullptr,  "%",  "Harder playing scans further into B's table." },
    { "mlfoa",   "LFO>PosA",   "MOD",    -1.0f,    1.0f,   0.0f,   0.0f, nullptr,  "%",  "LFO scans oscillator A's wavetable." },
    { "mlfob",   "LFO>PosB",   "MOD",    -1.0f,    1.0f,   0.0f,   0.0f, nullptr,  "%",  "LFO scans oscillator B's wavetable." },
    { "menvpos", "Env>Pos",    "MOD",    -1.0f,    1.0f,   0.0f,   0.0f, nullptr,  "%",  "Envelope 2 scans both wavetables." },
    { "mlfof",   "LFO>Filt",   "MOD",    -1.0f,    1.0f,   0.0f,   0.0f, nullptr,  "%",  "LFO sweeps the cutoff." },
    { "mlfop",   "LFO>Pitch",  "MOD",     0.0f,    1.0f,   0.0f,   0.0f, nullptr,  "%",  "Vibrato. The mod wheel adds more." },
    { "vmode",   "Mode",       "VOICE",   0.0f,    2.0f,   0.0f,   0.0f, "POLY|MONO|LEGATO", "", "Poly, mono, or legato (glide only when notes overlap)." },
    { "glide",   "Glide",      "VOICE",   0.0f,    2.0f,   0.0f,   0.25f, nullptr, "s",  "Portamento." },
    { "bend",    "Bend",       "VOICE",   0.0f,   12.0f,   2.0f,   0.0f, nullptr,  "st", "Pitch-bend range." },
    { "volume",  "Volume",     "VOICE", -30.0f,   12.0f,  -6.0f,   0.0f, nullptr,  "dB", "Output level." },
    { "chorus",  "Chorus",     "FX",      0.0f,    1.0f,   0.2f,   0.0f, nullptr,  "%",  "Stereo chorus. 0 = off." },
    { "dmix",    "Delay",      "FX",      0.0f,    1.0f,   0.0f,   0.0f, nullptr,  "%",  "Ping-pong delay level. 0 = off." },
    { "dsync",   "Time",       "FX",      0.0f,    6.0f,   3.0f,   0.0f, "1/4|1/4D|1/8|1/8D|1/8T|1/16|1/2", "", "Delay time at the tempo." },
    { "dfb",     "Feedback",   "FX",      0.0f,    1.0f,   0.4f,   0.0f, nullptr,  "%",  "Delay repeats." },
    { "rmix",    "Reverb",     "FX",      0.0f,    1.0f,   0.2f,   0.0f, nullptr,  "%",  "Reverb level. 0 = off." },
    { "rdecay",  "Size",       "FX",      0.2f,   12.0f,   3.0f,   2.5f, nullptr,  "s",  "Reverb length." },
};

// The list macro applies ZARVO_NAME to each of its names, which turns them into strings in list
// order. The array takes its size from the list, not from kNumParams.
constexpr const char* kRowNames[] = {
#define ZARVO_NAME(name) #name,
    ZARVO_PARAMETER_IDS(ZARVO_NAME)
#undef ZARVO_NAME
};

// Stands in for strcmp, which cannot be relied on in a constant expression. "uni" and "unidet"
// differ, because the loop stops where the first has ended and the second goes on with "d".
constexpr bool sameText(const char* a, const char* b)
{
    // Testing only a for its end is enough: if b ends first, the characters differ and the loop
    // stops, so neither text is read past its terminator.
    while (*a != '\0' && *a == *b)
        ++a, ++b;
    return *a == *b;
}

// Compares row by row, so two swapped rows are found, and so is a row left out in the middle,
// which shifts all later ones. Should the list have fewer names than kNumParams, the read past its
// end is not a constant expression and fails the build too.
constexpr bool idsFollowTheRowNames()
{
    for (int i = 0; i < kNumParams; ++i)
        if (!sameText(kTable[i].id, kRowNames[i]))
            return false;
    return true;
}
// A mismatch has to stop the build, because at run time a value would simply land on the wrong
// parameter.
static_assert(idsFollowTheRowNames(), "row p::x of the table must have the id \"x\"");

// This order differs from that of the table, where ENV 2 and AMP come before LFO, so sections can
// be rearranged here without changing any parameter's index. Each text must equal the section
// column of its rows exactly, and a new section must be added here too, or a reader walking this
// list will not meet it. The closing null marks the end.
const char* const kSections[] = {
    "OSC A", "OSC B", "UNISON", "FILTER", "MOD A", "MOD B",
    "LFO", "MOD", "ENV 2", "AMP", "VOICE", "FX", nullptr,
};
} // namespace

// Points to the first of kNumParams rows; no end marker follows, so callers must count. The rows
// are constant and live as long as the program, so pointers and references to them may be kept, as
// makeLayout() does.
const ParamInfo* paramTable() { return kTable; }

// Read this until the null pointer, as no count is given.
const char* const* sectionOrder() { return kSections; }

// Searches from the first row, so "atable" gives 0 and "apos" gives 1. Case matters, and id must
// not be null, since strcmp reads it at once.
int paramIndex(const char* id)
{
    for (int i = 0; i < kNumParams; ++i)
        if (std::strcmp(kTable[i].id, id) == 0)
            return i;
    // No row has this id. Callers need to test for -1 before using the result as an index.
    return -1;
}
} // namespace zarvo
