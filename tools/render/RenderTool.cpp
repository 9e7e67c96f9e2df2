/*
 * Turns a command line into finished audio files or a stream, one song after another. run() parses
 * the options, tries them on a throwaway processor, settles each song's output name and then calls
 * renderOne, which builds a fresh processor, reads the song, checks length and target, and lets
 * renderSong drive the processor block by block into an AudioWriter. Errors travel as Failure and
 * stops as Stopped, neither a standard exception, so the handlers for std::runtime_error let them
 * pass while scratch files are cleaned up on the way. The stopping signal stays in stopSignal for
 * stoppedBy().
 */
#include "RenderTool.h"

#include "AudioFile.h"
#include "Output.h"
#include "Song.h"
#include "engine/Voice.h"
#include "processor/MivoProcessor.h"
#include "processor/Presets.h"


#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <unistd.h>

namespace render
{
namespace
{
constexpr double kMinRate = 8000.0, kMaxRate = 384000.0;
constexpr int kMaxBlock = 65536;
constexpr double kMaxTail = 600.0;
constexpr double kDefaultMaxSeconds = 3600.0;     // a render longer than an hour is almost surely a damaged file
constexpr double kQuietDb = -90.0;                // far below what 24 bits carry audibly; ends an automatic tail
constexpr double kQuietSeconds = 0.5;             // how long the output stays quiet before the tail ends
// Added to kQuietSeconds when the echo is on, so 2.9 s of quiet are needed before the tail may
// end.
constexpr double kLongestEchoSeconds = 2.4;       // the echo's longest time: quiet gaps between repeats are this long
constexpr double kProgressInterval = 0.25;        // seconds between progress redraws
// The 1024 bytes held back leave room for the header and the entries beside the samples.
constexpr juce::uint64 kMaxWavBytes = 0xFFFFFFFFull - 1024;   // a RIFF size field holds 32 bits

double quietLevel()
{
    // -90 dB is 10^(-4.5), about 0.0000316 of full scale.
    return std::pow(10.0, kQuietDb / 20.0);
}

// Thrown by fail(). Code 1 means that a song or file could not be handled, and run() goes on to
// the next song; code 2 means that the command line is wrong, which ends the whole run and adds a
// pointer to --help. The code is also the exit code.
struct Failure
{
    std::string message;
    int code;
};

[[noreturn]] void fail(const std::string& message, int code = 1)
{
    throw Failure { message, code };
}

// Reset at the start of each run and set only where run() catches Stopped, so it outlives the
// unwinding and main can ask for it afterwards.
int stopSignal = 0;   // the signal that stopped the last run, or 0

// The options as parse() leaves them: single values already range-checked, but names of presets,
// parameters and files not yet looked up. What depends on the processor or the file system is
// checked later.
struct Options
{
    std::vector<std::string> songs;                   // MIDI files; "-" is standard input; none plays the demo
    std::string outputPath, outdir, statePath, preset, format, scalePath, mappingPath;
    std::vector<std::pair<std::string, std::string>> sets;
    SongFilter filter;
    // The rate is held as a double for the time arithmetic, but parse() only lets whole numbers
    // in, so casting it to int for the writer loses nothing.
    double rate = 48000.0, maxSeconds = kDefaultMaxSeconds;
    std::optional<double> tail;   // none: until the sound has died away
    int block = 256, bits = 24;
    bool presetGiven = false, mono = false, floatOutput = false, force = false, quiet = false, mpe = false;
    bool listPresets = false, listParams = false, listSongs = false, help = false, version = false;
};

std::string numberText(double v)
{
    return juce::String(v).toStdString();
}

// Takes the text only if strtod uses all of it: "12" and "1e3" pass, "12x" and an empty text do
// not. The isfinite test turns away "inf", "nan" and overflowing input such as "1e999".
bool isNumber(const std::string& text, double& value)
{
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && end != nullptr && *end == '\0' && std::isfinite(value);
}

// A parameter's limits are floats, which the range message prints rounded
// ("0.001"): a limit typed as printed must count as the limit, so those are
// compared as floats.
double parseNumber(const std::string& text, const std::string& what, double lo, double hi, bool asFloat = false)
{
    double v = 0.0;
    if (!isNumber(text, v))
        fail(what + " must be a number, not '" + text + "'", 2);
    // A limit of 0.001f is about 0.00100000005 as a double, so a typed 0.001 would fall below it;
    // as floats the two are equal and the value is accepted.
    const bool outside = asFloat ? static_cast<float>(v) < static_cast<float>(lo) || static_cast<float>(v) > static_cast<float>(hi)
                                 : v < lo || v > hi;
    if (outside)
        fail(what + " " + text + " is out of range (" + numberText(lo) + " to " + numberText(hi) + ")", 2);
    return v;
}

// The value is tested rather than the spelling, so "48000.0" and "4.8e4" are whole too. The range
// is checked first, which keeps the cast to int within its limits as long as callers pass bounds
// an int can hold.
int parseWhole(const std::string& text, const std::string& what, double lo, double hi)
{
    const double v = parseNumber(text, what, lo, hi);
    if (v != std::floor(v))
        fail(what + " must be a whole number, not '" + text + "'", 2);
    return static_cast<int>(v);
}

// Walks the arguments once, with i also moved on by value() when an option takes the next
// argument. Repeated options add to a list where the field is one and otherwise the last one wins.
// Checks that need several options together come after the loop, since the order on the command
// line is free.
Options parse(const std::vector<std::string>& args)
{
    Options o;
    bool onlyFiles = false;   // after "--"
    for (size_t i = 0; i < args.size(); ++i)
    {
        std::string a = args[i];
        // A lone "-" is a song, standard input, and not an option; after "--" even names that
        // begin with a dash are songs.
        if (onlyFiles || a == "-" || a.empty() || a[0] != '-')
        {
            o.songs.push_back(a);
            continue;
        }
        if (a == "--")
        {
            onlyFiles = true;
            continue;
        }
        // --name=value, as getopt_long takes it.
        std::optional<std::string> attached;
        // Only the first equals sign splits, and only for long options: "--set=ID=0.5" gives the
        // option "--set" with the value "ID=0.5", which is split again further down.
        if (const auto eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos)
        {
            attached = a.substr(eq + 1);
            a.resize(eq);
        }
        // Takes the attached text if there is one, else the next argument, whatever it looks like.
        // So "-o -" works, and "-t -1" reaches the range check instead of being read as a missing
        // value.
        auto value = [&]() -> std::string {
            std::string v;
            if (attached)
                v = *attached;
            else if (i + 1 < args.size())
                v = args[++i];
            else
                fail("option " + a + " needs a value", 2);
            if (v.empty())
                fail("option " + a + " needs a value, not an empty text", 2);
            return v;
        };
        // Refuses an attached value, so that "--mono=no" is an error and does not switch mono on.
        auto flag = [&](bool& which) {
            if (attached)
                fail("option " + a + " takes no value", 2);
            which = true;
        };
        if (a == "-o" || a == "--output") o.outputPath = value();
        else if (a == "--outdir") o.outdir = value();
        else if (a == "-p" || a == "--preset") o.preset = value(), o.presetGiven = true;
        else if (a == "--state") o.statePath = value();
        else if (a == "--scl") o.scalePath = value();
        else if (a == "--kbm") o.mappingPath = value();
        else if (a == "--mpe") flag(o.mpe);
        else if (a == "--set")
        {
            const std::string s = value();
            // Split at the first equals sign, so the value may hold others; an empty id is
            // refused, while an empty value is left for applySet to judge.
            const auto eq = s.find('=');
            if (eq == std::string::npos || eq == 0) fail("--set takes id=value, not '" + s + "'", 2);
            o.sets.emplace_back(s.substr(0, eq), s.substr(eq + 1));
        }
        else if (a == "-r" || a == "--rate") o.rate = parseWhole(value(), "sample rate", kMinRate, kMaxRate);
        else if (a == "-b" || a == "--block") o.block = parseWhole(value(), "block size", 1, kMaxBlock);
        else if (a == "-t" || a == "--tail") o.tail = parseNumber(value(), "tail", 0, kMaxTail);
        else if (a == "--max-seconds") o.maxSeconds = parseNumber(value(), "--max-seconds", 1, 24 * 3600);
        else if (a == "--channel") o.filter.channels.push_back(parseWhole(value(), "channel", 1, 16));
        else if (a == "--track") o.filter.tracks.push_back(parseWhole(value(), "track", 1, 65535));
        else if (a == "--bits")
        {
            o.bits = parseWhole(value(), "--bits", 16, 24);
            // The range check alone would let 17 to 23 through.
            if (o.bits != 16 && o.bits != 24) fail("--bits takes 16 or 24 (--float writes 32-bit floats)", 2);
        }
        else if (a == "--format")
        {
            o.format = juce::String(value()).toLowerCase().toStdString();
            if (o.format != "wav" && o.format != "flac") fail("--format takes wav or flac, not '" + o.format + "'", 2);
        }
        else if (a == "--mono") flag(o.mono);
        else if (a == "--float") flag(o.floatOutput);
        else if (a == "--force") flag(o.force);
        else if (a == "-q" || a == "--quiet") flag(o.quiet);
        else if (a == "--list") flag(o.listSongs);
        else if (a == "--list-presets") flag(o.listPresets);
        else if (a == "--list-params") flag(o.listParams);
        else if (a == "-h" || a == "--help") flag(o.help);
        else if (a == "--version") flag(o.version);
        else fail("unknown option " + a, 2);
    }
    if (o.preset.empty() && o.presetGiven)
        fail("option --preset needs a name or a number", 2);
    // One name for several songs would make each render replace the one before.
    if (!o.outputPath.empty() && o.songs.size() > 1)
        fail("-o names one file, but " + std::to_string(o.songs.size()) + " songs were given; --outdir writes each under its own name", 2);
    if (!o.outputPath.empty() && !o.outdir.empty())
        fail("give -o or --outdir, not both", 2);
    // The stream can be read to its end just once, so a second "-" would find nothing.
    if (std::count(o.songs.begin(), o.songs.end(), "-") > 1)
        fail("standard input can give only one song", 2);
    return o;
}

const char* const kUsage =
    "usage: zarvo-render [options] [song.mid ...]\n"
    "Renders Standard MIDI Files (or, without one, a demo phrase) through Zarvo Wave into WAV or FLAC files.\n"
    "Each song is written beside it under its own name (song.mid gives song.wav); - reads a song from standard input.\n"
    "  -o, --output FILE     the file to write, for one song (default zarvo-render.wav for the demo or standard input);\n"
    "                        - (or /dev/stdout, /dev/fd/N) streams a WAV to standard output (or that descriptor)\n"
    "      --outdir DIR      write every song into DIR instead of beside it\n"
    "      --format wav|flac the format of the files named after their songs (a name ending .flac gives FLAC)\n"
    "      --force           replace a file that zarvo-render did not write (a MIDI file, say)\n"
    "  -p, --preset NAME|N   factory preset by name or index, or one of yours:\n"
    "                        FILE.zwpreset, or its path in your presets folder\n"
    "      --state FILE      start from a saved plug-in state\n"
    "      --set ID=VALUE    set a parameter in plain units (a choice also by name); repeatable\n"
    "      --scl FILE        tune to a Scala scale (degree 0 on middle C unless a mapping says otherwise)\n"
    "      --kbm FILE        map the keys with a Scala keyboard mapping\n"
    "      --mpe             play MPE from the start (each channel bends its own notes); a song's\n"
    "                        MPE configuration messages turn it on by themselves\n"
    "      --channel N       play only MIDI channel N (1 to 16); repeatable\n"
    "      --track N         play only track N of the file, counted from 1; repeatable\n"
    "      --list            print each song's tracks and channels with their note counts, render nothing\n"
    "  -r, --rate HZ         sample rate (default 48000)\n"
    "  -b, --block N         block size (default 256)\n"
    "  -t, --tail SECONDS    time rendered after the last event (default: until the sound has died away, at most 12 s)\n"
    "      --max-seconds S   refuse a render longer than this (default 3600)\n"
    "      --mono            one channel instead of two\n"
    "      --bits 16|24      integer sample size (default 24; 16 is dithered)\n"
    "      --float           32-bit float samples (WAV only)\n"
    "  -q, --quiet           print nothing but errors\n"
    "      --list-presets    print the factory presets\n"
    "      --list-params     print the parameters: id, host name, range, default\n"
    "      --version         print the version\n"
    "Options also take --name=value; -- ends them.\n";

// Tells the processor the song's tempo at the current block.
struct SongPlayHead : juce::AudioPlayHead
{
    // 120 is the tempo MIDI assumes until a song sets one. renderSong updates this and the sample
    // position before each block.
    double bpm = 120.0;
    juce::int64 sample = 0;
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm(bpm);
        info.setTimeInSamples(sample);
        info.setIsPlaying(true);
        return info;
    }
};

// Tries the text as an index, then as a factory name without regard to case, then as a user's
// preset. A factory name therefore hides a user's preset of the same name, and a text that is
// wholly a number is never looked up as a name.
void applyPreset(MivoProcessor& proc, const std::string& preset)
{
    const auto& list = zarvo::presets();
    char* end = nullptr;
    const long index = std::strtol(preset.c_str(), &end, 10);
    if (!preset.empty() && *end == '\0')
    {
        // strtol stops at the largest long on overflow, so an absurdly long number also ends up
        // out of range here.
        if (index < 0 || index >= static_cast<long>(list.size()))
            fail("preset index " + preset + " is out of range (0 to " + std::to_string(list.size() - 1) + ")", 2);
        proc.setCurrentProgram(static_cast<int>(index));
        return;
    }
    for (size_t i = 0; i < list.size(); ++i)
        if (juce::String(list[i].name).equalsIgnoreCase(juce::String(preset)))
        {
            proc.setCurrentProgram(static_cast<int>(i));
            return;
        }

    // Else one of the user's presets: a .zwpreset file, or a preset's path
    // in their presets folder ("Pads/Warm Choir").
    const juce::String name(preset);
    zarvo::UserPresets::Sound sound;
    // With the extension the text is a path from the current folder; without it, it is looked up
    // in the presets folder.
    if (name.endsWith(zarvo::UserPresets::kExtension))
    {
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile(name);
        sound = zarvo::UserPresets::readFile(file);
        if (sound.error.isNotEmpty())
            fail(preset + " " + sound.error.toStdString(), 2);
    }
    else if (proc.userPresets.fileOf(name).existsAsFile())
    {
        sound = proc.userPresets.read(name);
        if (sound.error.isNotEmpty())
            fail("preset " + sound.error.toStdString(), 2);
    }
    else
        fail("unknown preset '" + preset + "': neither a factory preset (see --list-presets) nor one in "
                 + proc.userPresets.folder().getFullPathName().toStdString(),
             2);
    // Reached only by the user's presets, since both factory branches return after choosing a
    // program.
    proc.setPlainValues(sound.values);
}

// A choice by name; where the names are numbers ("-2".."+2", "1".."7"), a
// number equal to a name picks that name, and any other whole number in range
// is the position in the list.
int choiceIndex(const zarvo::ParamInfo& row, const std::string& text)
{
    const auto names = juce::StringArray::fromTokens(row.choices, "|", "");
    // The exact name comes first, so that the numeric reading below only sees texts that match no
    // name as written.
    const int named = names.indexOf(juce::String(text), true);
    if (named >= 0)
        return named;
    double asked = 0.0;
    if (isNumber(text, asked))
    {
        for (int i = 0; i < names.size(); ++i)
        {
            double name = 0.0;
            // With the names -2, -1, 0, +1, +2, the text "2" is not the name "+2" but has the same
            // value, so it gives index 4, not position 2.
            if (isNumber(names[i].toStdString(), name) && name == asked)
                return i;
        }
        // Positions count from 0. With those same names "3" equals none of them, so it picks
        // position 3, which is "+1".
        if (asked == std::floor(asked) && asked >= 0.0 && asked < names.size())
            return static_cast<int>(asked);
    }
    fail(std::string(row.id) + " has no choice '" + text + "'; its choices are " + names.joinIntoString(", ").toStdString(), 2);
}

void applySet(MivoProcessor& proc, const std::string& id, const std::string& text)
{
    const int index = zarvo::paramIndex(id.c_str());
    if (index < 0) fail("unknown parameter '" + id + "' (see --list-params)", 2);
    const zarvo::ParamInfo& row = zarvo::paramTable()[index];
    auto* param = proc.apvts.getParameter(row.id);

    // The value is in plain units here: a choice's index, whole semitones for the unit "st", or a
    // number within the row's limits. An error in any of them ends the run with code 2.
    float value;
    if (row.choices != nullptr)
        value = static_cast<float>(choiceIndex(row, text));
    else if (std::string(row.unit) == "st")
        value = static_cast<float>(parseWhole(text, id + " (whole semitones)", row.min, row.max));
    else
        value = static_cast<float>(parseNumber(text, id, row.min, row.max, true));
    // The host-facing setter takes 0 to 1, so the plain value is mapped through the parameter's
    // own range first.
    param->setValueNotifyingHost(param->convertTo0to1(value));
}

// Both failures use code 1, as the fault lies in the file; the trial in run() still stops on them
// before any song.
void loadState(MivoProcessor& proc, const std::string& path)
{
    juce::MemoryBlock state;
    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(path));
    if (!file.existsAsFile() || !file.loadFileAsData(state)) fail("cannot read state file: " + path);
    if (!proc.restoreState(state.getData(), static_cast<int>(state.getSize())))
        fail(path + " is not a saved Zarvo Wave state (empty, damaged or from another plug-in)");
}

void listPresets(std::ostream& out)
{
    const auto& list = zarvo::presets();
    for (size_t i = 0; i < list.size(); ++i)
        out << i << "\t" << list[i].name << "\t" << list[i].category << "\n";
}

// Prints one tab-separated line per parameter. Choices appear as the table holds them, joined by
// "|", and the default goes through the parameter's own text conversion, so it reads as a host
// would show it.
void listParams(MivoProcessor& proc, std::ostream& out)
{
    for (int i = 0; i < zarvo::kNumParams; ++i)
    {
        const auto& row = zarvo::paramTable()[i];
        auto* p = proc.apvts.getParameter(row.id);
        out << row.id << "\t" << p->getName(64).toStdString() << "\t";
        if (row.choices != nullptr) out << row.choices;
        else out << row.min << " .. " << row.max;
        out << "\t" << p->getText(p->getDefaultValue(), 64).toStdString() << "\n";
    }
}

double dbfs(double v)
{
    // 1.0 gives 0 dBFS and 0.5 about -6.0; zero is minus infinity by definition, and handling it
    // apart keeps log10 away from it.
    return v > 0.0 ? 20.0 * std::log10(v) : -std::numeric_limits<double>::infinity();
}

std::string clock(double seconds)
{
    // Rounded up, so a remaining time shows 0:00 only when nothing is left: 59.2 s gives "1:00"
    // and 3725 s gives "1:02:05".
    const auto s = static_cast<long>(std::ceil(seconds));
    return s >= 3600 ? juce::String::formatted("%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60).toStdString()
                     : juce::String::formatted("%ld:%02ld", s / 60, s % 60).toStdString();
}

// Draws "[#####     ]  50%  0:12 left" on a terminal, from the first block on.
class Progress
{
public:
    Progress(std::ostream& stream, bool shown) : err(stream), enabled(shown) {}

    void show(double fraction)
    {
        if (!enabled)
            return;
        const auto now = std::chrono::steady_clock::now();
        const double elapsed = std::chrono::duration<double>(now - started).count();
        // The first draw and the one at 100% always go through; those between are held back to one
        // per interval, since small blocks would otherwise flood the terminal.
        if (drawn && fraction < 1.0 && elapsed - lastDraw < kProgressInterval)
            return;
        drawn = true;
        lastDraw = elapsed;
        const int percent = static_cast<int>(100.0 * fraction);
        // One mark stands for 5%: 50% draws 10 marks and 10 spaces. The fraction must not pass 1,
        // or 20 - bar would wrap round.
        const auto bar = static_cast<size_t>(percent / 5);
        // The time left assumes a steady pace: 3 s spent on a quarter of the work leaves 3 * 0.75
        // / 0.25 = 9 s. At zero there is no pace yet, hence the dashes.
        err << "\r[" << std::string(bar, '#') << std::string(20 - bar, ' ') << "] " << juce::String(percent).paddedLeft(' ', 3) << "%  "
            << (fraction > 0.0 ? clock(elapsed * (1.0 - fraction) / fraction) : std::string("-:--")) << " left " << std::flush;
    }

    void finish()
    {
        // The drawn line ends without a line break, so one is added before other text follows, but
        // only if something was drawn.
        if (drawn)
            err << "\n";
    }

private:
    std::ostream& err;
    bool enabled, drawn = false;
    double lastDraw = 0.0;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

// Gathered by renderSong and reported by renderOne. The count is of sample frames, one for all
// channels together, while sumSquares adds up every channel's samples, so a mean has to divide by
// both.
struct Summary
{
    juce::int64 samples = 0;
    double peak = 0.0, sumSquares = 0.0, cpuSeconds = 0.0;
    bool cut = false;          // the automatic tail reached its cap while the sound went on
    double levelAtCut = 0.0;   // the peak over the last half second then
};

// A signal (or the reader of a stream going away) stopped the render.
struct Stopped
{
    // Thrown only while SignalGuard is alive, and caught in run() after the guard and any scratch
    // file are gone.
    int signal;
};

// Renders the song through the processor into the writer. The block is
// split at every tempo change, so that the echo and the LFOs follow the tempo
// map to the sample whatever the block size; an automatic tail ends, to the
// sample, once the output has stayed quiet for `quietSamples` after the song.
Summary renderSong(MivoProcessor& proc, const Song& song, const Options& o, AudioWriter& writer, Progress& progress)
{
    const int channels = o.mono ? 1 : 2;
    SongPlayHead head;
    proc.setPlayHead(&head);
    proc.setRateAndBufferSizeDetails(o.rate, o.block);
    proc.prepareToPlay(o.rate, o.block);

    // Times are rounded to the nearest sample here and for events and tempos alike, so that equal
    // times land on equal samples.
    const auto songEnd = static_cast<juce::int64>(std::llround(song.length * o.rate));
    // The upper bound of the render. With --tail it is the exact length; without it the
    // processor's own tail length is the cap, which the quiet test below usually undercuts.
    const juce::int64 total = o.tail ? static_cast<juce::int64>(std::ceil((song.length + *o.tail) * o.rate))
                                     : songEnd + static_cast<juce::int64>(std::ceil(proc.getTailLengthSeconds() * o.rate));
    const bool echo = proc.apvts.getRawParameterValue("dmix")->load() > 0.001f;
    // At 48000 Hz this is 24000 samples without echo and (0.5 + 2.4) * 48000 = 139200 with it; a
    // shorter wait could take the gap between two repeats for the end.
    const auto quietSamples = static_cast<juce::int64>(std::llround((kQuietSeconds + (echo ? kLongestEchoSeconds : 0.0)) * o.rate));
    // Where the last half second before the cap begins; from here on the level is noted for the
    // warning about a cut tail.
    const auto lastStretch = total - static_cast<juce::int64>(std::llround(kQuietSeconds * o.rate));
    const double quiet = quietLevel();
    juce::int64 quietFrom = songEnd;   // the first sample of the quiet stretch that may end the tail

    juce::AudioBuffer<float> buffer(channels, o.block);
    juce::MidiBuffer midi;
    midi.ensureSize(4096);
    size_t nextEvent = 0, nextTempo = 0;
    Summary summary;
    const auto started = std::chrono::steady_clock::now();
    progress.show(0.0);

    // Each pass renders at most one block, ending early at the next tempo change or at the total.
    // pos moves on by the samples kept, so it is always the position in the written audio.
    for (juce::int64 pos = 0; pos < total;)
    {
        // The handler only sets a flag, so it is looked at once per block; throwing here unwinds
        // through renderOne, which drops the scratch file.
        if (const int signal = SignalGuard::caught())
            throw Stopped { signal };

        auto tempoAt = [&](size_t k) { return static_cast<juce::int64>(std::llround(song.tempos[k].first * o.rate)); };
        // Takes in every change due by now, so of several on one sample the last counts.
        // Afterwards the next one lies beyond pos, which keeps the block below at one sample or
        // more.
        while (nextTempo < song.tempos.size() && tempoAt(nextTempo) <= pos)
            head.bpm = song.tempos[nextTempo++].second;
        juce::int64 end = std::min<juce::int64>(pos + o.block, total);
        if (nextTempo < song.tempos.size())
            end = std::min(end, tempoAt(nextTempo));
        const int n = static_cast<int>(end - pos);
        head.sample = pos;

        midi.clear();
        while (nextEvent < song.events.size())
        {
            const auto at = static_cast<juce::int64>(std::llround(song.events[nextEvent].time * o.rate));
            // An event on the block's end belongs to the next block. Offsets count from the
            // block's start: with pos 480, an event at 0.0125 s and 48000 Hz is sample 600, offset
            // 120.
            if (at >= end) break;
            midi.addEvent(song.events[nextEvent].message, static_cast<int>(at - pos));
            ++nextEvent;
        }
        // The last argument keeps the allocated memory, so shorter blocks do not reallocate; the
        // old contents need not survive.
        buffer.setSize(channels, n, false, false, true);
        proc.processBlock(buffer, midi);

        int kept = n;
        bool diedAway = false;
        for (int i = 0; i < n; ++i)
        {
            const juce::int64 at = pos + i;
            // The channels are judged together: a sample is quiet only if the loudest of them is.
            float loudest = 0.0f;
            for (int ch = 0; ch < channels; ++ch)
            {
                const float v = buffer.getSample(ch, i);
                loudest = std::max(loudest, std::fabs(v));
                summary.sumSquares += static_cast<double>(v) * v;
            }
            summary.peak = std::max(summary.peak, static_cast<double>(loudest));
            if (at >= lastStretch)
                summary.levelAtCut = std::max(summary.levelAtCut, static_cast<double>(loudest));
            // A fixed tail runs its full length, and quiet passages inside the song never end it;
            // the peak and the sum above still count them.
            if (o.tail || at < songEnd)
                continue;
            // A loud sample moves the start of the quiet stretch past itself, so the full wait
            // begins anew. If all is quiet from the end of the song on, exactly quietSamples more
            // are kept.
            if (loudest >= quiet)
                quietFrom = at + 1;
            else if (at + 1 - quietFrom >= quietSamples)
            {
                // Also where this is the block's last sample: the stop must
                // not depend on where the blocks fall.
                kept = i + 1;
                // Leaving here also keeps the samples behind the cut out of the peak and the sum,
                // which then cover just what is written.
                diedAway = true;
                break;
            }
        }
        try
        {
            writer.write(buffer.getArrayOfReadPointers(), kept);
        }
        catch (const WriteError& e)
        {
            // SIGPIPE is ignored during the render, so a reader that left shows up as this error
            // and is turned back into the signal it stands for.
            if (e.error == EPIPE)
                throw Stopped { SIGPIPE };
            // An interrupted write counts as a stop only if a stop signal was really caught;
            // otherwise it goes on as a write error.
            if (e.error == EINTR && SignalGuard::caught() != 0)
                throw Stopped { SignalGuard::caught() };
            throw;
        }
        pos += kept;
        summary.samples = pos;
        progress.show(static_cast<double>(pos) / static_cast<double>(total));
        if (diedAway)
            break;
        // Skipped when the sound died away, even on the very last sample. A tail of no length is
        // not called cut either, as nothing was there to cut.
        summary.cut = !o.tail && pos == total && songEnd < total;
    }
    progress.show(1.0);
    progress.finish();
    summary.cpuSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The play head is local to this function, so the processor must not keep a pointer to it.
    proc.setPlayHead(nullptr);
    return summary;
}

// The processor with the sound the options ask for: a state file, then a
// preset, then single parameters.
std::unique_ptr<MivoProcessor> configuredProcessor(const Options& o)
{
    // Each call makes a new processor, so no sound or setting of one song carries over into the
    // next.
    std::unique_ptr<juce::AudioProcessor> base(createPluginFilter());
    std::unique_ptr<MivoProcessor> proc(dynamic_cast<MivoProcessor*>(base.release()));
    if (!o.statePath.empty()) loadState(*proc, o.statePath);
    if (!o.preset.empty()) applyPreset(*proc, o.preset);
    // Applied in the order given, after the state and the preset, so a single parameter overrides
    // them, and a later --set overrides an earlier one for the same id.
    for (const auto& [id, text] : o.sets) applySet(*proc, id, text);
    const auto here = juce::File::getCurrentWorkingDirectory();
    if (!o.scalePath.empty())
        if (const auto error = proc->tuning.loadScale(here.getChildFile(juce::String(o.scalePath))); error.isNotEmpty())
            fail(error.toStdString(), 2);
    if (!o.mappingPath.empty())
        if (const auto error = proc->tuning.loadMapping(here.getChildFile(juce::String(o.mappingPath))); error.isNotEmpty())
            fail(error.toStdString(), 2);
    if (o.mpe)
        proc->mpe.setEnabled(true);
    juce::AudioProcessor::BusesLayout layout;
    // The bus layout has to match the channel count renderSong gives its buffer, which follows the
    // same option.
    layout.outputBuses.add(o.mono ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
    proc->setBusesLayout(layout);
    return proc;
}

bool isStandardInput(const std::string& song)
{
    return song == "-";
}

// Where a song goes without -o: beside it (or into --outdir) under its own
// name; the demo and a song from standard input as zarvo-render.wav.
std::string outputFor(const Options& o, const std::string& song)
{
    if (!o.outputPath.empty())
        return o.outputPath;
    const juce::File cwd = juce::File::getCurrentWorkingDirectory();
    // The demo has an empty name and standard input has "-"; neither has a folder or a name to
    // borrow.
    const bool named = !song.empty() && !isStandardInput(song);
    const juce::File source = cwd.getChildFile(juce::String(song));
    const juce::File folder = !o.outdir.empty() ? cwd.getChildFile(juce::String(o.outdir)) : named ? source.getParentDirectory() : cwd;
    const juce::String base = named ? source.getFileNameWithoutExtension() : juce::String("zarvo-render");
    // Only the last extension is replaced: "take.2.mid" becomes "take.2.wav". --outdir changes the
    // folder but not this name.
    return folder.getChildFile(base + "." + juce::String(o.format.empty() ? "wav" : o.format)).getFullPathName().toStdString();
}

// The encoding a file's name asks for. Names of formats the tool does not
// write are refused rather than given a WAV under a misleading name.
Encoding encodingFor(const Options& o, const std::string& path, bool stream)
{
    Encoding e;
    e.bits = o.floatOutput ? 32 : o.bits;
    e.isFloat = o.floatOutput;
    const auto ext = juce::File::createFileWithoutCheckingPath(juce::String(path)).getFileExtension().toLowerCase();
    // For a file the extension alone decides, so a name given with -o wins over --format; a stream
    // has no telling name and goes by --format.
    e.flac = stream ? o.format == "flac" : ext == ".flac";
    if (juce::StringArray { ".mp3", ".ogg", ".oga", ".opus", ".aif", ".aiff", ".aifc", ".m4a", ".aac", ".wma", ".mp2" }.contains(ext))
        fail("cannot write " + path + ": zarvo-render writes WAV (.wav) and FLAC (.flac) files");
    // FLAC is written into files only, as it goes through libsndfile.
    if (e.flac && stream)
        fail("FLAC cannot be streamed; give -o a file name ending in .flac");
    if (e.flac && e.isFloat)
        fail("FLAC holds whole numbers only: use --bits 16 or 24 with it, not --float", 2);
    return e;
}

// Renders one song from start to finish. Reading, checking, rendering and committing follow in
// that order, so a refusal in the checks leaves an existing target untouched, and a failure later
// on costs only the scratch file.
void renderOne(const Options& o, const std::string& song, const std::string& outputPath, std::ostream& out, std::ostream& err,
               bool errIsTerminal, std::istream* in)
{
    auto proc = configuredProcessor(o);
    Song played;
    try
    {
        played = song.empty() ? demoPhrase() : readMidi(readBytes(song, in), song, o.filter);
    }
    catch (const std::runtime_error& e)
    {
        fail(e.what());
    }

    // Everything that can be known before rendering is checked before a
    // file is touched: the length, the WAV size limit and the target.
    const double longest = played.length + (o.tail ? *o.tail : proc->getTailLengthSeconds());
    // Judged by the longest the render could get. An automatic tail may end sooner, but that is
    // not known until it has been rendered.
    if (longest > o.maxSeconds)
        fail("the render would last " + clock(longest) + ", past the limit of " + clock(o.maxSeconds) + " (--max-seconds raises it)");
    const int channels = o.mono ? 1 : 2;
    Target target;
    // A caller standing in for standard output gets the stream itself.
    const bool ownStream = isStandardInput(outputPath) && &out != &std::cout;
    try
    {
        std::vector<std::string> inputs { o.statePath, o.scalePath, o.mappingPath };
        // All songs of the run are inputs, not just this one, so that one song's output cannot
        // replace another that is still to be read.
        inputs.insert(inputs.end(), o.songs.begin(), o.songs.end());
        target = ownStream ? Target { STDOUT_FILENO, {} } : checkTarget(outputPath, inputs, o.force);
    }
    catch (const std::runtime_error& e)
    {
        fail(e.what());
    }
    const bool stream = target.stream >= 0;
    const Encoding encoding = encodingFor(o, outputPath, stream);
    const auto bytes = static_cast<juce::uint64>(std::ceil(longest * o.rate)) * static_cast<juce::uint64>(channels)
                       * static_cast<juce::uint64>(encoding.bits / 8);
    // One hour of stereo at 48000 Hz and 24 bits is 172800000 * 2 * 3 = 1036800000 bytes and
    // passes; the same at about 4 h 9 min does not. Streams are held to the same limit.
    if (!encoding.flac && bytes > kMaxWavBytes)
        fail("the WAV file would pass 4 GB, more than the format holds; render shorter, at a lower rate, in mono or as FLAC");

    // Printed only after all checks have passed, so a refused render shows its error alone.
    if (!o.quiet)
        for (const auto& line : warnings(played, zarvo::kNumVoices))
            err << "zarvo-render: warning: " << line << "\n";

    const std::string name = stream ? (target.stream == STDOUT_FILENO ? "standard output" : "descriptor " + std::to_string(target.stream))
                                    : juce::File(juce::String(target.path)).getFileName().toStdString();
    std::unique_ptr<ScratchFile> scratch;
    std::unique_ptr<ByteSink> sink;
    Summary summary;
    try
    {
        if (ownStream)
            sink = ByteSink::toStream(out);
        else if (stream)
        {
            // Text still held in the stream's buffer would otherwise come out in the middle of the
            // audio bytes, which go straight to the descriptor.
            out.flush();
            sink = ByteSink::toDescriptor(target.stream);
        }
        else
        {
            scratch = std::make_unique<ScratchFile>(target.path);
            sink = ByteSink::toDescriptor(scratch->descriptor());
        }
        auto writer = AudioWriter::create(*sink, encoding, static_cast<int>(o.rate), channels, softwareName());
        Progress progress(err, errIsTerminal && !o.quiet);
        summary = renderSong(*proc, played, o, *writer, progress);
        // finish() may still go back and fill in sizes, so it has to come before commit() closes
        // the descriptor and renames the file.
        writer->finish();
        if (scratch != nullptr)
            scratch->commit();
    }
    catch (const WriteError& e)
    {
        // renderSong turns its own broken pipes into Stopped; this one covers the writer's
        // creation and finish().
        if (e.error == EPIPE)
            throw Stopped { SIGPIPE };
        fail("writing " + name + " failed: " + e.reason);
    }
    catch (const std::runtime_error& e)
    {
        fail(e.what());
    }
    if (o.quiet)
        return;

    // Uses the same level that ends a tail. A song without notes, or one whose notes were all
    // filtered out, is silent by right and gets no warning.
    if (summary.peak < quietLevel() && playsNotes(played))
        err << "zarvo-render: warning: " << name << " is silent, although the song plays notes\n";
    if (summary.cut)
        err << "zarvo-render: warning: "
            << juce::String::formatted("the sound was still at %.1f dBFS when %s ended, %.0f s after the song's last event; "
                                       "--tail SECONDS renders a longer tail",
                                       dbfs(summary.levelAtCut), name.c_str(), proc->getTailLengthSeconds())
                   .toStdString()
            << "\n";
    const double seconds = static_cast<double>(summary.samples) / o.rate;
    // Averaged over every sample of every channel; the lower bound of 1 avoids dividing by zero
    // after an empty render. When audio was streamed the line goes to the error stream, so that it
    // cannot mix with the samples.
    const double rms = std::sqrt(summary.sumSquares / std::max(1.0, static_cast<double>(summary.samples * channels)));
    (stream ? err : out) << juce::String::formatted("%s: %.2f s, peak %.1f dBFS, RMS %.1f dBFS, %.1fx real time", name.c_str(), seconds,
                                                    dbfs(summary.peak), dbfs(rms), seconds / std::max(summary.cpuSeconds, 1e-9))
                                .toStdString()
                         << "\n";
}

// Lists the songs' tracks and channels. Returns the exit code.
int listSongs(const Options& o, std::ostream& out, std::ostream& err, std::istream* in)
{
    if (o.songs.empty())
        fail("--list needs a MIDI file", 2);
    int failures = 0;
    // A song that cannot be read is reported and counted, and the rest are still listed; the exit
    // code tells of it at the end.
    for (const auto& song : o.songs)
        try
        {
            out << describe(readBytes(song, in), isStandardInput(song) ? "standard input" : song);
        }
        catch (const std::runtime_error& e)
        {
            err << "zarvo-render: " << e.what() << "\n";
            ++failures;
        }
    return failures > 0 ? 1 : 0;
}
} // namespace

int stoppedBy()
{
    return stopSignal;
}

// Code 0 means that everything worked, 1 that some song failed, 2 a wrong command line, and 128
// plus the number a signal. The information options return before any song is touched, with --help
// ahead of the others, though a parse error comes before even that.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool errIsTerminal, std::istream* in)
{
    stopSignal = 0;
    try
    {
        const Options o = parse(args);
        if (o.help)
        {
            out << kUsage;
            return 0;
        }
        if (o.version)
        {
            out << softwareName() << "\n";
            return 0;
        }
        if (o.listPresets || o.listParams)
        {
            std::unique_ptr<juce::AudioProcessor> proc(createPluginFilter());
            if (o.listPresets) listPresets(out);
            if (o.listParams) listParams(dynamic_cast<MivoProcessor&>(*proc), out);
            return 0;
        }
        if (o.listSongs)
            return listSongs(o, out, err, in);

        // The result is dropped at once; renderOne builds its own for each song.
        configuredProcessor(o);   // a bad preset, value or state file stops the run before any song
        const std::vector<std::string> songs = o.songs.empty() ? std::vector<std::string> { "" } : o.songs;
        std::vector<std::string> outputs;
        for (const auto& song : songs)
        {
            outputs.push_back(outputFor(o, song));
            // Compared as text before anything is rendered: a/x.mid and b/x.mid with one --outdir
            // both give x.wav, and the second would replace the first.
            for (size_t k = 0; k + 1 < outputs.size(); ++k)
                if (outputs[k] == outputs.back() && outputs.back() != "-")
                    fail(songs[k] + " and " + song + " would both be written to " + outputs.back() + "; --outdir or other names keep them apart", 2);
        }

        // Set up after the checks and destroyed as the try block is left, so the previous handlers
        // are back before a message is printed and before main dies by the signal.
        const SignalGuard signals;
        int failures = 0;
        for (size_t k = 0; k < songs.size(); ++k)
            try
            {
                renderOne(o, songs[k], outputs[k], out, err, errIsTerminal, in);
            }
            catch (const Failure& f)
            {
                // Wrong options would fail every further song in the same way, so they end the
                // run; other failures are counted and the next song follows.
                if (f.code == 2)
                    throw;
                err << "zarvo-render: " << f.message << "\n";
                ++failures;
            }
        return failures > 0 ? 1 : 0;
    }
    catch (const Stopped& s)
    {
        // A reader that went away asked for nothing more: no word about it.
        if (s.signal != SIGPIPE)
            err << "zarvo-render: stopped by signal " << s.signal << "; nothing written\n";
        stopSignal = s.signal;
        // The value a shell reports for a program ended by a signal: SIGINT, 2, gives 130. It
        // becomes the exit code where dieBy() returns because the signal is ignored.
        return 128 + s.signal;
    }
    catch (const Failure& f)
    {
        err << "zarvo-render: " << f.message << (f.code == 2 ? " (see --help)" : "") << "\n";
        return f.code;
    }
}
} // namespace render
