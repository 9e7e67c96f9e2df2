#include "RenderTool.h"

#include "processor/MivoProcessor.h"
#include "processor/Presets.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <ostream>

namespace render
{
namespace
{
constexpr double kMinRate = 8000.0, kMaxRate = 384000.0;
constexpr int kMaxBlock = 65536;
constexpr double kMaxTail = 600.0;
constexpr double kDefaultBpm = 120.0;
constexpr double kProgressAfterSeconds = 1.0;   // audio this long shows a progress bar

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
    double rate = 48000.0, tail = 3.0;
    int block = 256;
    bool mono = false, floatOutput = false, listPresets = false, listParams = false, help = false;
};

double parseNumber(const std::string& text, const std::string& what, double lo, double hi)
{
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || end == nullptr || *end != '\0' || !std::isfinite(v))
        fail(what + " must be a number, not '" + text + "'", 2);
    if (v < lo || v > hi)
        fail(what + " " + text + " is out of range (" + juce::String(lo).toStdString() + " to " + juce::String(hi).toStdString() + ")", 2);
    return v;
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
        else if (a == "-r" || a == "--rate") o.rate = parseNumber(value(), "sample rate", kMinRate, kMaxRate);
        else if (a == "-b" || a == "--block") o.block = static_cast<int>(parseNumber(value(), "block size", 1, kMaxBlock));
        else if (a == "-t" || a == "--tail") o.tail = parseNumber(value(), "tail", 0, kMaxTail);
        else if (a == "--mono") o.mono = true;
        else if (a == "--float") o.floatOutput = true;
        else if (a == "--list-presets") o.listPresets = true;
        else if (a == "--list-params") o.listParams = true;
        else if (a == "-h" || a == "--help") o.help = true;
        else if (!a.empty() && a[0] == '-') fail("unknown option " + a, 2);
        else if (o.midiPath.empty()) o.midiPath = a;
        else fail("more than one MIDI file given", 2);
    }
    if (o.block != std::floor(o.block)) fail("block size must be whole", 2);
    return o;
}

const char* const kUsage =
    "usage: zarvo-render [options] [song.mid]\n"
    "Renders a Standard MIDI File (or, without one, a demo phrase) through Zarvo Wave into a WAV file.\n"
    "  -o, --output FILE     WAV file to write (default zarvo-render.wav)\n"
    "  -p, --preset NAME|N   factory preset by name or index\n"
    "      --state FILE      start from a saved plug-in state\n"
    "      --set ID=VALUE    set a parameter in plain units (a choice also by name); repeatable\n"
    "  -r, --rate HZ         sample rate (default 48000)\n"
    "  -b, --block N         block size (default 256)\n"
    "  -t, --tail SECONDS    time rendered after the last event (default 3)\n"
    "      --mono            one channel instead of two\n"
    "      --float           32-bit float samples instead of 24-bit integers\n"
    "      --list-presets    print the factory presets\n"
    "      --list-params     print the parameters: id, host name, range, default\n";

// A timed MIDI event in seconds.
struct Event
{
    double time;
    juce::MidiMessage message;
};

struct Song
{
    std::vector<Event> events;
    std::vector<std::pair<double, double>> tempos;   // (seconds, beats per minute)
    double length = 0.0;
};

Song demoPhrase()
{
    // Four bars at 120 bpm: a chord progression under a short melody.
    Song song;
    song.tempos.push_back({ 0.0, kDefaultBpm });
    const double beat = 60.0 / kDefaultBpm;
    auto note = [&](int n, double startBeat, double beats, int velocity) {
        song.events.push_back({ startBeat * beat, juce::MidiMessage::noteOn(1, n, juce::uint8(velocity)) });
        song.events.push_back({ (startBeat + beats) * beat, juce::MidiMessage::noteOff(1, n) });
    };
    const int chords[4][3] = { { 57, 60, 64 }, { 53, 57, 60 }, { 55, 59, 62 }, { 52, 55, 59 } };
    for (int bar = 0; bar < 4; ++bar)
        for (const int n : chords[bar])
            note(n, bar * 4.0, 3.8, 80);
    const int melody[] = { 72, 71, 69, 67, 69, 72, 74, 76 };
    for (int i = 0; i < 8; ++i)
        note(melody[i], i * 2.0, 1.5, 100);
    std::sort(song.events.begin(), song.events.end(), [](const Event& a, const Event& b) { return a.time < b.time; });
    song.length = 16.0 * beat;
    return song;
}

Song readMidi(const std::string& path)
{
    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(path));
    if (!file.existsAsFile()) fail("MIDI file not found: " + path);
    juce::FileInputStream in(file);
    if (!in.openedOk()) fail("cannot read MIDI file: " + path);
    juce::MidiFile midi;
    if (!midi.readFrom(in, true) || midi.getNumTracks() == 0)
        fail("not a valid Standard MIDI File: " + path);

    juce::MidiMessageSequence tempoTicks;
    midi.findAllTempoEvents(tempoTicks);
    midi.convertTimestampTicksToSeconds();

    Song song;
    juce::MidiMessageSequence merged;
    for (int t = 0; t < midi.getNumTracks(); ++t)
        merged.addSequence(*midi.getTrack(t), 0.0);
    merged.updateMatchedPairs();
    for (const auto* e : merged)
    {
        const auto& m = e->message;
        if (m.isTempoMetaEvent())
            song.tempos.push_back({ m.getTimeStamp(), 60.0 / m.getTempoSecondsPerQuarterNote() });
        else if (!m.isMetaEvent())
            song.events.push_back({ m.getTimeStamp(), m });
        song.length = std::max(song.length, m.getTimeStamp());
    }
    if (song.tempos.empty() || song.tempos.front().first > 0.0)
        song.tempos.insert(song.tempos.begin(), { 0.0, kDefaultBpm });
    return song;
}

// Tells the processor the song's tempo at the current block.
struct SongPlayHead : juce::AudioPlayHead
{
    double bpm = kDefaultBpm;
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

void applySet(MivoProcessor& proc, const std::string& id, const std::string& text)
{
    const int index = zarvo::paramIndex(id.c_str());
    if (index < 0) fail("unknown parameter '" + id + "' (see --list-params)", 2);
    const zarvo::ParamInfo& row = zarvo::paramTable()[index];
    auto* param = proc.apvts.getParameter(row.id);

    float value;
    if (row.choices != nullptr)
    {
        const auto choices = juce::StringArray::fromTokens(row.choices, "|", "");
        const int named = choices.indexOf(juce::String(text), true);
        value = named >= 0 ? static_cast<float>(named) : static_cast<float>(parseNumber(text, id, row.min, row.max));
        if (value != std::floor(value)) fail(id + " takes a whole choice index or a choice name", 2);
    }
    else
        value = static_cast<float>(parseNumber(text, id, row.min, row.max));
    param->setValueNotifyingHost(param->convertTo0to1(value));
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

double dbfs(float v)
{
    return v > 0.0f ? 20.0 * std::log10(v) : -std::numeric_limits<double>::infinity();
}
} // namespace

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    juce::File partial;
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

        if (!o.statePath.empty())
        {
            juce::MemoryBlock state;
            const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(o.statePath));
            if (!file.existsAsFile() || !file.loadFileAsData(state)) fail("cannot read state file: " + o.statePath);
            proc.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        }
        if (!o.preset.empty()) applyPreset(proc, o.preset);
        for (const auto& [id, text] : o.sets) applySet(proc, id, text);

        const Song song = o.midiPath.empty() ? demoPhrase() : readMidi(o.midiPath);

        // Claim the output first so an unwritable path fails before any work,
        // and write beside it so nothing but a finished file ever has its name.
        const juce::File target = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(o.outputPath));
        if (target.isDirectory() || !target.getParentDirectory().isDirectory())
            fail("cannot write " + o.outputPath + ": no such directory");
        partial = target.getSiblingFile("." + target.getFileName() + ".partial");
        std::unique_ptr<juce::FileOutputStream> stream(partial.createOutputStream());
        if (stream == nullptr || stream->failedToOpen()) fail("cannot write " + o.outputPath);

        const int channels = o.mono ? 1 : 2;
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add(o.mono ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
        proc.setBusesLayout(layout);

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(stream.get(), o.rate, static_cast<unsigned>(channels), o.floatOutput ? 32 : 24, {}, 0));
        if (writer == nullptr) fail("cannot write " + o.outputPath);
        stream.release();   // the writer owns it now

        SongPlayHead head;
        proc.setPlayHead(&head);
        proc.setRateAndBufferSizeDetails(o.rate, o.block);
        proc.prepareToPlay(o.rate, o.block);

        const auto total = static_cast<juce::int64>(std::ceil((song.length + o.tail) * o.rate));
        juce::AudioBuffer<float> buffer(channels, o.block);
        juce::MidiBuffer midi;
        midi.ensureSize(4096);
        size_t nextEvent = 0, nextTempo = 0;
        float peak = 0.0f;
        double sumSquares = 0.0;
        const bool progress = static_cast<double>(total) > kProgressAfterSeconds * o.rate;
        int shownPercent = -1;
        const auto started = std::chrono::steady_clock::now();

        for (juce::int64 pos = 0; pos < total; pos += o.block)
        {
            const int n = static_cast<int>(std::min<juce::int64>(o.block, total - pos));
            while (nextTempo < song.tempos.size() && song.tempos[nextTempo].first * o.rate <= static_cast<double>(pos))
                head.bpm = song.tempos[nextTempo++].second;
            head.sample = pos;

            midi.clear();
            while (nextEvent < song.events.size())
            {
                const auto at = static_cast<juce::int64>(std::llround(song.events[nextEvent].time * o.rate));
                if (at >= pos + n) break;
                midi.addEvent(song.events[nextEvent].message, static_cast<int>(at - pos));
                ++nextEvent;
            }
            buffer.setSize(channels, n, false, false, true);
            proc.processBlock(buffer, midi);

            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < n; ++i)
                {
                    const float v = buffer.getSample(ch, i);
                    peak = std::max(peak, std::fabs(v));
                    sumSquares += static_cast<double>(v) * v;
                }
            if (!writer->writeFromAudioSampleBuffer(buffer, 0, n)) fail("writing " + o.outputPath + " failed");

            const int percent = static_cast<int>(100 * (pos + n) / total);
            if (progress && percent / 5 != shownPercent / 5)
            {
                shownPercent = percent;
                err << "\r[" << std::string(static_cast<size_t>(percent / 5), '#') << std::string(static_cast<size_t>(20 - percent / 5), ' ')
                    << "] " << percent << "%" << std::flush;
            }
        }
        if (progress) err << "\n";
        const double cpu = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        proc.setPlayHead(nullptr);

        writer.reset();   // flushes and closes the file
        if (!partial.moveFileTo(target)) fail("cannot write " + o.outputPath);
        partial = juce::File();

        const double seconds = static_cast<double>(total) / o.rate;
        const double rms = std::sqrt(sumSquares / std::max<double>(1.0, static_cast<double>(total * channels)));
        out << juce::String::formatted("%s: %.2f s, peak %.1f dBFS, RMS %.1f dBFS, %.1fx real time",
                                       target.getFileName().toRawUTF8(), seconds, dbfs(peak), dbfs(static_cast<float>(rms)),
                                       seconds / std::max(cpu, 1e-9))
                   .toStdString()
            << "\n";
        return 0;
    }
    catch (const Failure& f)
    {
        if (partial != juce::File()) partial.deleteFile();
        err << "zarvo-render: " << f.message << (f.code == 2 ? " (see --help)" : "") << "\n";
        return f.code;
    }
}
} // namespace render
