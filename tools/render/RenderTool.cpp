#include "RenderTool.h"

#include "Output.h"
#include "Song.h"
#include "engine/Voice.h"
#include "processor/MivoProcessor.h"
#include "processor/Presets.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>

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
constexpr double kLongestEchoSeconds = 2.4;       // the echo's longest time: quiet gaps between repeats are this long
constexpr double kProgressInterval = 0.25;        // seconds between progress redraws
constexpr juce::uint64 kMaxWavBytes = 0xFFFFFFFFull - 1024;   // a RIFF size field holds 32 bits

struct Failure
{
    std::string message;
    int code;
};

[[noreturn]] void fail(const std::string& message, int code = 1)
{
    throw Failure { message, code };
}

struct Options
{
    std::string midiPath, outputPath = "zarvo-render.wav", statePath, preset;
    std::vector<std::pair<std::string, std::string>> sets;
    SongFilter filter;
    double rate = 48000.0, maxSeconds = kDefaultMaxSeconds;
    std::optional<double> tail;   // none: until the sound has died away
    int block = 256;
    bool mono = false, floatOutput = false, listPresets = false, listParams = false, help = false;
};

std::string numberText(double v)
{
    return juce::String(v).toStdString();
}

bool isNumber(const std::string& text, double& value)
{
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && end != nullptr && *end == '\0' && std::isfinite(value);
}

double parseNumber(const std::string& text, const std::string& what, double lo, double hi)
{
    double v = 0.0;
    if (!isNumber(text, v))
        fail(what + " must be a number, not '" + text + "'", 2);
    if (v < lo || v > hi)
        fail(what + " " + text + " is out of range (" + numberText(lo) + " to " + numberText(hi) + ")", 2);
    return v;
}

int parseWhole(const std::string& text, const std::string& what, double lo, double hi)
{
    const double v = parseNumber(text, what, lo, hi);
    if (v != std::floor(v))
        fail(what + " must be a whole number, not '" + text + "'", 2);
    return static_cast<int>(v);
}

Options parse(const std::vector<std::string>& args)
{
    Options o;
    for (size_t i = 0; i < args.size(); ++i)
    {
        const std::string& a = args[i];
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) fail("option " + a + " needs a value", 2);
            return args[++i];
        };
        if (a == "-o" || a == "--output") o.outputPath = value();
        else if (a == "-p" || a == "--preset") o.preset = value();
        else if (a == "--state") o.statePath = value();
        else if (a == "--set")
        {
            const std::string& s = value();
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
        else if (a == "--mono") o.mono = true;
        else if (a == "--float") o.floatOutput = true;
        else if (a == "--list-presets") o.listPresets = true;
        else if (a == "--list-params") o.listParams = true;
        else if (a == "-h" || a == "--help") o.help = true;
        else if (a.size() > 1 && a[0] == '-') fail("unknown option " + a, 2);
        else if (o.midiPath.empty()) o.midiPath = a;
        else fail("more than one MIDI file given", 2);
    }
    return o;
}

const char* const kUsage =
    "usage: zarvo-render [options] [song.mid]\n"
    "Renders a Standard MIDI File (or, without one, a demo phrase) through Zarvo Wave into a WAV file.\n"
    "  -o, --output FILE     WAV file to write (default zarvo-render.wav); - for standard output\n"
    "  -p, --preset NAME|N   factory preset by name or index\n"
    "      --state FILE      start from a saved plug-in state\n"
    "      --set ID=VALUE    set a parameter in plain units (a choice also by name); repeatable\n"
    "      --channel N       play only MIDI channel N (1 to 16); repeatable\n"
    "      --track N         play only track N of the file, counted from 1; repeatable\n"
    "  -r, --rate HZ         sample rate (default 48000)\n"
    "  -b, --block N         block size (default 256)\n"
    "  -t, --tail SECONDS    time rendered after the last event (default: until the sound has died away, at most 12 s)\n"
    "      --max-seconds S   refuse a render longer than this (default 3600)\n"
    "      --mono            one channel instead of two\n"
    "      --float           32-bit float samples instead of 24-bit integers\n"
    "      --list-presets    print the factory presets\n"
    "      --list-params     print the parameters: id, host name, range, default\n";

// Tells the processor the song's tempo at the current block.
struct SongPlayHead : juce::AudioPlayHead
{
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

void applyPreset(MivoProcessor& proc, const std::string& preset)
{
    const auto& list = zarvo::presets();
    char* end = nullptr;
    const long index = std::strtol(preset.c_str(), &end, 10);
    if (!preset.empty() && *end == '\0')
    {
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
    fail("unknown preset '" + preset + "' (see --list-presets)", 2);
}

// A choice by name; where the names are numbers ("-2".."+2", "1".."7"), a
// number equal to a name picks that name, and any other whole number in range
// is the position in the list.
int choiceIndex(const zarvo::ParamInfo& row, const std::string& text)
{
    const auto names = juce::StringArray::fromTokens(row.choices, "|", "");
    const int named = names.indexOf(juce::String(text), true);
    if (named >= 0)
        return named;
    double asked = 0.0;
    if (isNumber(text, asked))
    {
        for (int i = 0; i < names.size(); ++i)
        {
            double name = 0.0;
            if (isNumber(names[i].toStdString(), name) && name == asked)
                return i;
        }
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

    float value;
    if (row.choices != nullptr)
        value = static_cast<float>(choiceIndex(row, text));
    else if (std::string(row.unit) == "st")
        value = static_cast<float>(parseWhole(text, id + " (whole semitones)", row.min, row.max));
    else
        value = static_cast<float>(parseNumber(text, id, row.min, row.max));
    param->setValueNotifyingHost(param->convertTo0to1(value));
}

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
    return v > 0.0 ? 20.0 * std::log10(v) : -std::numeric_limits<double>::infinity();
}

std::string clock(double seconds)
{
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
        if (drawn && fraction < 1.0 && elapsed - lastDraw < kProgressInterval)
            return;
        drawn = true;
        lastDraw = elapsed;
        const int percent = static_cast<int>(100.0 * fraction);
        const auto bar = static_cast<size_t>(percent / 5);
        err << "\r[" << std::string(bar, '#') << std::string(20 - bar, ' ') << "] " << juce::String(percent).paddedLeft(' ', 3) << "%  "
            << (fraction > 0.0 ? clock(elapsed * (1.0 - fraction) / fraction) : std::string("-:--")) << " left " << std::flush;
    }

    void finish()
    {
        if (drawn)
            err << "\n";
    }

private:
    std::ostream& err;
    bool enabled, drawn = false;
    double lastDraw = 0.0;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

// Where the samples go while rendering: a hidden file beside the target (or
// in the temporary folder for standard output) that only a finished render
// turns into the real thing. Destroying it unfinished removes the file.
class Scratch
{
public:
    Scratch(const Target& target, double rate, int channels, bool floatOutput)
    {
        file = target.toStdout ? juce::File::createTempFile(".wav")
                               : target.file.getSiblingFile("." + target.file.getFileName() + ".partial");
        // A stream on an existing file appends: a scratch file that a killed
        // render left behind must not end up in front of this one.
        file.deleteFile();
        auto out = std::make_unique<juce::FileOutputStream>(file);
        stream = out.get();
        if (out->failedToOpen())
            fail("cannot write " + file.getFullPathName().toStdString() + ": " + out->getStatus().getErrorMessage().toStdString());
        juce::WavAudioFormat wav;
        writer.reset(wav.createWriterFor(out.get(), rate, static_cast<unsigned>(channels), floatOutput ? 32 : 24, {}, 0));
        if (writer == nullptr)
        {
            out.reset();
            file.deleteFile();
            fail("cannot write " + file.getFullPathName().toStdString());
        }
        out.release();   // the writer owns it now
    }

    ~Scratch()
    {
        writer.reset();
        if (file != juce::File()) file.deleteFile();
    }

    void write(const juce::AudioBuffer<float>& buffer, int samples)
    {
        if (!writer->writeFromAudioSampleBuffer(buffer, 0, samples) || stream->getStatus().failed())
            failWrite();
    }

    // Completes the file and puts it in place.
    void finish(const Target& target, std::ostream& out)
    {
        stream->flush();
        if (stream->getStatus().failed())
            failWrite();
        writer.reset();   // writes the header's final sizes
        if (target.toStdout)
        {
            juce::FileInputStream in(file);
            char chunk[65536];
            for (int n; (n = in.read(chunk, sizeof chunk)) > 0;)
                out.write(chunk, n);
            out.flush();
            if (!out)
                fail("writing to standard output failed");
            return;
        }
        if (!file.moveFileTo(target.file))
            fail("cannot write " + target.file.getFullPathName().toStdString());
        file = juce::File();
    }

private:
    [[noreturn]] void failWrite()
    {
        fail("writing " + file.getFullPathName().toStdString() + " failed: " + stream->getStatus().getErrorMessage().toStdString());
    }

    juce::File file;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    juce::FileOutputStream* stream = nullptr;   // owned by the writer
};

struct Summary
{
    juce::int64 samples = 0;
    double peak = 0.0, sumSquares = 0.0, cpuSeconds = 0.0;
};

// Renders the song through the processor into the scratch file. The block is
// split at every tempo change, so that the echo and the LFOs follow the tempo
// map to the sample whatever the block size; an automatic tail ends, to the
// sample, once the output has stayed quiet for `quietSamples` after the song.
Summary renderSong(MivoProcessor& proc, const Song& song, const Options& o, Scratch& scratch, Progress& progress)
{
    const int channels = o.mono ? 1 : 2;
    SongPlayHead head;
    proc.setPlayHead(&head);
    proc.setRateAndBufferSizeDetails(o.rate, o.block);
    proc.prepareToPlay(o.rate, o.block);

    const auto songEnd = static_cast<juce::int64>(std::llround(song.length * o.rate));
    const juce::int64 total = o.tail ? static_cast<juce::int64>(std::ceil((song.length + *o.tail) * o.rate))
                                     : songEnd + static_cast<juce::int64>(std::ceil(proc.getTailLengthSeconds() * o.rate));
    const bool echo = proc.apvts.getRawParameterValue("dmix")->load() > 0.001f;
    const auto quietSamples = static_cast<juce::int64>(std::llround((kQuietSeconds + (echo ? kLongestEchoSeconds : 0.0)) * o.rate));
    const double quiet = std::pow(10.0, kQuietDb / 20.0);
    juce::int64 quietFrom = songEnd;   // the first sample of the quiet stretch that may end the tail

    juce::AudioBuffer<float> buffer(channels, o.block);
    juce::MidiBuffer midi;
    midi.ensureSize(4096);
    size_t nextEvent = 0, nextTempo = 0;
    Summary summary;
    const auto started = std::chrono::steady_clock::now();
    progress.show(0.0);

    for (juce::int64 pos = 0; pos < total;)
    {
        if (const int signal = SignalGuard::caught())
            fail("stopped by signal " + std::to_string(signal) + "; nothing written", 128 + signal);

        auto tempoAt = [&](size_t k) { return static_cast<juce::int64>(std::llround(song.tempos[k].first * o.rate)); };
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
            if (at >= end) break;
            midi.addEvent(song.events[nextEvent].message, static_cast<int>(at - pos));
            ++nextEvent;
        }
        buffer.setSize(channels, n, false, false, true);
        proc.processBlock(buffer, midi);

        int kept = n;
        for (int i = 0; i < n; ++i)
        {
            const juce::int64 at = pos + i;
            float loudest = 0.0f;
            for (int ch = 0; ch < channels; ++ch)
            {
                const float v = buffer.getSample(ch, i);
                loudest = std::max(loudest, std::fabs(v));
                summary.sumSquares += static_cast<double>(v) * v;
            }
            summary.peak = std::max(summary.peak, static_cast<double>(loudest));
            if (o.tail || at < songEnd)
                continue;
            if (loudest >= quiet)
                quietFrom = at + 1;
            else if (at + 1 - quietFrom >= quietSamples)
            {
                kept = i + 1;
                break;
            }
        }
        scratch.write(buffer, kept);
        pos += kept;
        summary.samples = pos;
        progress.show(static_cast<double>(pos) / static_cast<double>(total));
        if (kept < n)
            break;
    }
    progress.show(1.0);
    progress.finish();
    summary.cpuSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    proc.setPlayHead(nullptr);
    return summary;
}
} // namespace

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool errIsTerminal)
{
    try
    {
        const Options o = parse(args);
        if (o.help)
        {
            out << kUsage;
            return 0;
        }

        std::unique_ptr<juce::AudioProcessor> base(createPluginFilter());
        auto& proc = dynamic_cast<MivoProcessor&>(*base);
        if (o.listPresets || o.listParams)
        {
            if (o.listPresets) listPresets(out);
            if (o.listParams) listParams(proc, out);
            return 0;
        }

        if (!o.statePath.empty()) loadState(proc, o.statePath);
        if (!o.preset.empty()) applyPreset(proc, o.preset);
        for (const auto& [id, text] : o.sets) applySet(proc, id, text);

        Song song;
        try
        {
            song = o.midiPath.empty() ? demoPhrase() : readMidi(o.midiPath, o.filter);
        }
        catch (const std::runtime_error& e)
        {
            fail(e.what());
        }

        // Everything that can be known before rendering is checked before a
        // file is touched: the length, the WAV size limit and the target.
        const double longest = song.length + (o.tail ? *o.tail : proc.getTailLengthSeconds());
        if (longest > o.maxSeconds)
            fail("the render would last " + clock(longest) + ", past the limit of " + clock(o.maxSeconds)
                 + " (--max-seconds raises it)");
        const int channels = o.mono ? 1 : 2;
        const auto bytes = static_cast<juce::uint64>(std::ceil(longest * o.rate)) * static_cast<juce::uint64>(channels)
                           * (o.floatOutput ? 4u : 3u);
        if (bytes > kMaxWavBytes)
            fail("the WAV file would pass 4 GB, more than the format holds; render shorter, at a lower rate or in mono");
        Target target;
        try
        {
            target = checkTarget(o.outputPath, { o.midiPath, o.statePath });
        }
        catch (const std::runtime_error& e)
        {
            fail(e.what());
        }

        for (const auto& line : warnings(song, zarvo::kNumVoices))
            err << "zarvo-render: warning: " << line << "\n";

        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add(o.mono ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
        proc.setBusesLayout(layout);

        const SignalGuard signals;
        Scratch scratch(target, o.rate, channels, o.floatOutput);
        Progress progress(err, errIsTerminal);
        const Summary summary = renderSong(proc, song, o, scratch, progress);
        scratch.finish(target, out);

        const double seconds = static_cast<double>(summary.samples) / o.rate;
        const double rms = std::sqrt(summary.sumSquares / std::max(1.0, static_cast<double>(summary.samples * channels)));
        const std::string name = target.toStdout ? "standard output" : target.file.getFileName().toStdString();
        (target.toStdout ? err : out) << juce::String::formatted("%s: %.2f s, peak %.1f dBFS, RMS %.1f dBFS, %.1fx real time",
                                                                 name.c_str(), seconds, dbfs(summary.peak), dbfs(rms),
                                                                 seconds / std::max(summary.cpuSeconds, 1e-9))
                                             .toStdString()
                                      << "\n";
        return 0;
    }
    catch (const Failure& f)
    {
        err << "zarvo-render: " << f.message << (f.code == 2 ? " (see --help)" : "") << "\n";
        return f.code;
    }
}
} // namespace render
