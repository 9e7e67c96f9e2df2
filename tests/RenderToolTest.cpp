/*
 * Runs the command-line renderer and judges it by what a user would see: exit code, printed text
 * and the files left in a temporary folder. Most tests call render::run inside the test process
 * through the fixture's run(), which captures both output streams, and then read the audio back
 * with open() and read(). Tests about signals, pipes, size limits and links start the built
 * program as a child process with start(), and reap it with exitCode() or endingSignal() before
 * they look at the folder. Song files come from small writers in the fixture or are built in the
 * test. Many checks compare two renders byte for byte, so they rest on a render giving the same
 * bytes whenever its settings are the same.
 */
#include "RenderTool.h"
#include "processor/MivoProcessor.h"
#include "support/Measure.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <sstream>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// What one in-process render leaves behind. Both streams are kept whole, so a test can count lines
// or demand that nothing at all was printed.
struct Result
{
    int code;
    std::string out, err;
};

// Gives a test its own folder, so the renders and input files of one test cannot be taken for
// those of another.
struct RenderTool : ::testing::Test
{
    // Used for its unique name: SetUp creates a folder at the path that would otherwise be a
    // temporary file, and TearDown removes it with its contents.
    juce::TemporaryFile dirHolder;
    juce::File dir;

    void SetUp() override
    {
        dir = dirHolder.getFile();
        dir.createDirectory();
    }
    void TearDown() override { dir.deleteRecursively(); }

    // Full path of a name inside the folder. It does not create or check anything, so it serves
    // for missing files as well.
    std::string path(const char* name) const { return dir.getChildFile(name).getFullPathName().toStdString(); }

    // Leaves the later parameters of render::run at their defaults, so no terminal is claimed and
    // no standard input is supplied. Tests that need either call render::run themselves.
    Result run(std::vector<std::string> args)
    {
        std::ostringstream out, err;
        const int code = render::run(args, out, err);
        return { code, out.str(), err.str() };
    }

    // A two-track file: 120 bpm, then 60 bpm from beat 4; notes on beats 0 and 6.
    std::string writeMidi(const char* name)
    {
        juce::MidiFile file;
        file.setTicksPerQuarterNote(480);
        juce::MidiMessageSequence conductor, notes;
        // Tempo events hold microseconds per beat: 500000 is 120 bpm and 1000000 is 60 bpm. The
        // change sits at tick 4 × 480 = 1920, in a track without notes, so a reader must merge the
        // tracks to time the second note correctly.
        conductor.addEvent(juce::MidiMessage::tempoMetaEvent(500000), 0);
        conductor.addEvent(juce::MidiMessage::tempoMetaEvent(1000000), 4 * 480);
        notes.addEvent(juce::MidiMessage::noteOn(1, 60, juce::uint8(100)), 0);
        notes.addEvent(juce::MidiMessage::noteOff(1, 60), 240);
        notes.addEvent(juce::MidiMessage::noteOn(2, 67, juce::uint8(100)), 6 * 480);
        notes.addEvent(juce::MidiMessage::noteOff(2, 67), 6 * 480 + 240);
        file.addTrack(conductor);
        file.addTrack(notes);
        // A juce::FileOutputStream appends to a file that exists, so the name must be new in the
        // test. The stream closes when the function returns, which makes the file complete before
        // a render reads it.
        juce::FileOutputStream out(dir.getChildFile(name));
        file.writeTo(out);
        return path(name);
    }

    // The reader owns the stream. The result is null when the file is not a WAV, and one test uses
    // that to learn whether a file has become one.
    std::unique_ptr<juce::AudioFormatReader> open(const std::string& file)
    {
        juce::WavAudioFormat wav;
        return std::unique_ptr<juce::AudioFormatReader>(wav.createReaderFor(new juce::FileInputStream(juce::File(file)), true));
    }

    // The whole file as floats, whatever its bit depth. The file must be a readable WAV, because
    // the reader is used without a check; tests assert the render's exit code first or expect a
    // failure there.
    juce::AudioBuffer<float> read(const std::string& file)
    {
        auto reader = open(file);
        juce::AudioBuffer<float> buffer(int(reader->numChannels), int(reader->lengthInSamples));
        reader->read(&buffer, 0, int(reader->lengthInSamples), 0, true, true);
        return buffer;
    }

    // Looks for scratch files under visible names and under names that begin with a dot, since a
    // render hides its scratch file behind a leading dot.
    bool leftovers() const { return dir.getNumberOfChildFiles(juce::File::findFiles | juce::File::ignoreHiddenFiles, "*.partial") > 0
                                    || dir.getNumberOfChildFiles(juce::File::findFiles, ".*.partial") > 0; }

    // A file of raw bytes: a track chunk around `events` under a header with `division` ticks per beat.
    std::string writeRawMidi(const char* name, int division, std::vector<juce::uint8> events)
    {
        // The header holds a length of 6, format 0, one track and the division, high byte first:
        // 480 becomes 1, 224. The track length is written in its last byte alone, so events may
        // hold at most 255 bytes. They must carry their own delta times and end-of-track event.
        std::vector<juce::uint8> bytes = { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, juce::uint8(division >> 8), juce::uint8(division),
                                           'M', 'T', 'r', 'k', 0, 0, 0, juce::uint8(events.size()) };
        bytes.insert(bytes.end(), events.begin(), events.end());
        juce::File(path(name)).replaceWithData(bytes.data(), bytes.size());
        return path(name);
    }

    // A one-track file of note events at given beats, 480 ticks a beat, 120 bpm.
    std::string writeNotes(const char* name, const std::vector<std::tuple<int, int, double, double>>& notes)   // channel, note, start, beats
    {
        juce::MidiFile file;
        file.setTicksPerQuarterNote(480);
        juce::MidiMessageSequence track;
        for (const auto& [channel, note, start, beats] : notes)
        {
            // Beats become ticks by a factor of 480, so a note at beat 0.5 lasting 0.25 beats runs
            // from tick 240 to tick 360.
            track.addEvent(juce::MidiMessage::noteOn(channel, note, juce::uint8(100)), start * 480);
            track.addEvent(juce::MidiMessage::noteOff(channel, note), (start + beats) * 480);
        }
        track.updateMatchedPairs();
        file.addTrack(track);
        juce::FileOutputStream out(dir.getChildFile(name));
        file.writeTo(out);
        return path(name);
    }
};

// Index of the first sample from `from` on that rises above 1e-4 (-80 dBFS) in the first channel,
// or -1 when the rest is silent. Comparing above a threshold rather than with zero keeps dither
// and faint residue from counting as a note.
int firstSoundAfter(const juce::AudioBuffer<float>& b, int from)
{
    for (int i = from; i < b.getNumSamples(); ++i)
        if (std::fabs(b.getSample(0, i)) > 1e-4f) return i;
    return -1;
}
} // namespace

TEST_F(RenderTool, ErrorsExitNonZeroWithOneLineAndWriteNothing)
{
    juce::File(path("bad.mid")).replaceWithText("not a midi file");
    // Note on, then its note off 2^28 - 1 ticks later: over a week at 120 bpm.
    const auto endless = writeRawMidi("endless.mid", 480, { 0, 0x90, 60, 100, 0xFF, 0xFF, 0xFF, 0x7F, 0x80, 60, 0, 0, 0xFF, 0x2F, 0 });
    // With zero ticks per beat no tick can be turned into a time, so the song has to be refused
    // although its events are well formed.
    const auto noDivision = writeRawMidi("division0.mid", 0, { 0, 0x90, 60, 100, 0x60, 0x80, 60, 0, 0, 0xFF, 0x2F, 0 });
    // A note 90 minutes in: fine under a raised limit, but 384 kHz float WAV would pass 4 GB.
    const auto late = writeRawMidi("late.mid", 480, { 0x82, 0xBC, 0xB4, 0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0, 0, 0xFF, 0x2F, 0 });
    juce::File(path("empty.state")).create();
    juce::File(path("garbage.state")).replaceWithText("VC2!\x10\x00\x00\x00 this is not a state at all");
    juce::File(path("plain.state")).replaceWithText("<?xml version=\"1.0\"?><ZarvoWave program=\"3\"/>");
    {
        // A real state cut in half: it begins as a valid one does, so a check of its first bytes
        // alone would let it through.
        MivoProcessor proc;
        juce::MemoryBlock state;
        proc.getStateInformation(state);
        juce::File(path("truncated.state")).replaceWithData(state.getData(), state.getSize() / 2);
    }
    // The number is the expected exit code: 2 when the arguments themselves are refused, 1 when
    // they are understood but the song, state or output cannot be used. The late note lies at tick
    // 5184000, which is 10800 beats or 5400 s; two float channels at 384 kHz would need 5400 ×
    // 384000 × 8 bytes, about 16.6 GB.
    const std::vector<std::pair<std::vector<std::string>, int>> cases = {
        { { endless }, 1 },
        { { noDivision }, 1 },
        { { late, "--max-seconds", "7200", "--rate", "384000", "--float" }, 1 },
        { { "--tail", "100", "--max-seconds", "60" }, 1 },
        { { "--state", path("empty.state") }, 1 },
        { { "--state", path("garbage.state") }, 1 },
        { { "--state", path("plain.state") }, 1 },
        { { "--state", path("truncated.state") }, 1 },
        { { "--set", "bsemi=2.5" }, 2 },
        { { "--set", "atable=ANALOGUE" }, 2 },
        { { "--set", "aoct=7" }, 2 },
        { { "--block", "2.5" }, 2 },
        { { "--rate", "44100.5" }, 2 },
        { { "--channel", "17" }, 2 },
        { { "--track", "1.5" }, 2 },
        { { writeMidi("two-tracks.mid"), "--track", "3" }, 1 },
        { { path("missing.mid") }, 1 },
        { { path("bad.mid") }, 1 },
        { { "--preset", "No Such Sound" }, 2 },
        { { "--preset", "35" }, 2 },
        { { "--set", "cutof=1000" }, 2 },
        { { "--set", "cutoff=90000" }, 2 },
        { { "--set", "atable=ROUND" }, 2 },
        { { "--set", "cutoff" }, 2 },
        { { "--rate", "1000" }, 2 },
        { { "--block", "0" }, 2 },
        { { "--tail", "-1" }, 2 },
        { { "--tail", "abc" }, 2 },
        { { "--frobnicate" }, 2 },
        { { "--state", path("missing.state") }, 1 },
        { { "-p", "" }, 2 },
        { { "--preset=" }, 2 },
        { { "--mono=yes" }, 2 },
        { { "--bits", "8" }, 2 },
        { { "--format", "mp3" }, 2 },
        { { path("a.mid"), path("b.mid") }, 2 },                           // -o names one file
        { { "--list" }, 2 },
    };
    for (const auto& [args, code] : cases)
    {
        // The output name goes last, so args[0] still identifies the case in a failure message.
        // The cases share one output name, and its absence is checked after each run.
        auto all = args;
        all.push_back("-o");
        all.push_back(path("out.wav"));
        const Result r = run(all);
        EXPECT_EQ(r.code, code) << args[0];
        // One newline means one message: a second line would be a follow-up error or a stray
        // warning. Comparing rfind from position 0 with 0 tests that the text starts with the
        // program's name.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.rfind("zarvo-render: ", 0), 0u) << r.err;
        EXPECT_FALSE(juce::File(path("out.wav")).exists()) << args[0];
    }

    // The folder is missing rather than the file, so the failure comes from the output side and
    // gives 1, not the 2 of a bad argument.
    const Result unwritable = run({ "-o", path("no/such/dir/out.wav") });
    EXPECT_EQ(unwritable.code, 1);
    EXPECT_NE(unwritable.err.find("no such folder"), std::string::npos);
    EXPECT_FALSE(leftovers());

    // A misspelt choice has to be answered with the valid names, so the user need not look them
    // up.
    const Result misspelt = run({ "--set", "atable=ANALOGUE", "-o", path("out.wav") });
    EXPECT_NE(misspelt.err.find("ANALOG, HARMONIC, PULSE"), std::string::npos) << misspelt.err;
    // The delta time is 268435455 ticks, about 559241 beats or 279620 s at 120 bpm. The message
    // must name the option that raises the limit.
    const Result tooLong = run({ endless, "-o", path("out.wav") });
    EXPECT_NE(tooLong.err.find("--max-seconds"), std::string::npos) << tooLong.err;
    const Result compressed = run({ "-o", path("out.mp3") });
    EXPECT_NE(compressed.err.find("writes WAV (.wav) and FLAC (.flac) files"), std::string::npos) << compressed.err;
}

TEST_F(RenderTool, EveryParameterTakesTheLimitsItsListPrints)
{
    // A file without notes renders nothing, so each value costs no time.
    const auto silence = writeRawMidi("silence.mid", 480, { 0, 0xFF, 0x2F, 0 });
    // Feeds the tool's own listing back into --set, so a range printed in the list but refused by
    // the parser, at either end, fails here.
    std::istringstream list(run({ "--list-params" }).out);
    int checked = 0;
    for (std::string line; std::getline(list, line);)
    {
        const auto fields = juce::StringArray::fromTokens(juce::String(line), "\t", "");
        // A numeric range such as "20 .. 20000" splits into three tokens with \"..\" in the
        // middle. A missing field reads as an empty string in a juce::StringArray, so a short line
        // is skipped like a choice.
        const auto range = juce::StringArray::fromTokens(fields[2], " ", "");
        if (range.size() != 3 || range[1] != "..")
            continue;   // a choice
        for (const auto& limit : { range[0], range[2] })
        {
            const std::string set = (fields[0] + "=" + limit).toStdString();
            // The same file is written again for each value, which works because a render may
            // replace an earlier render.
            const Result r = run({ silence, "--tail", "0", "--set", set, "-o", path("limit.wav") });
            EXPECT_EQ(r.code, 0) << set << ": " << r.err;
            ++checked;
        }
    }
    // Two checks are made per numeric parameter, so this asks for at least 41 of them. Without it,
    // a changed list format would match no line and the test would pass having checked nothing.
    EXPECT_GT(checked, 80);
}

TEST_F(RenderTool, NeverReplacesWhatTheUserDidNotAskToReplace)
{
    // Used both as the input and, in two cases, as the output: once by its own name and once
    // through a symbolic link, which a comparison of path texts would miss.
    const auto song = writeMidi("song.mid");
    {
        MivoProcessor proc;
        juce::MemoryBlock state;
        proc.getStateInformation(state);
        juce::File(path("patch.state")).replaceWithData(state.getData(), state.getSize());
    }
    juce::File(path("locked.wav")).replaceWithText("keep me");
    ::chmod(path("locked.wav").c_str(), 0444);
    juce::File(path("folder.wav")).createDirectory();
    ::symlink(song.c_str(), path("link.wav").c_str());
    ::mkfifo(path("fifo.wav").c_str(), 0644);
    // The length is given because the bytes contain zeros, at which a plain string would end.
    juce::File(path("other.mid")).replaceWithData("MThd\0\0\0\6", 8);
    juce::File(path("notes.txt")).replaceWithText("a text the user wrote");
    juce::File(path("foreign.wav")).replaceWithText("RIFF\x10\0\0\0WAVEfmt written by another program");
    // Snapshots a file's bytes. Taken before the refused renders and compared after them, since a
    // correct error message does not prove that the file was left alone.
    const auto before = [&](const char* name) { juce::MemoryBlock b; juce::File(path(name)).loadFileAsData(b); return b; };
    const auto songBytes = before("song.mid"), lockedBytes = before("locked.wav");
    // The name song.mid gets when no output is given. Its case passes the song alone, so the check
    // must also cover names the tool works out for itself.
    juce::File(path("song.wav")).replaceWithText("a file that only shares the song's name");
    const auto kept = { "other.mid", "notes.txt", "foreign.wav", "song.wav" };
    std::vector<juce::MemoryBlock> keptBytes;
    for (const char* name : kept)
        keptBytes.push_back(before(name));

    // The arguments and a part of the message they must bring. The reason matters, because these
    // refusals share exit code 1 and one could otherwise hide behind another.
    struct Case { std::vector<std::string> args; const char* reason; };
    const std::vector<Case> cases = {
        { { song, "-o", song }, "will not write over the input file" },
        { { song, "-o", path("link.wav") }, "will not write over the input file" },
        { { "--state", path("patch.state"), "-o", path("patch.state") }, "will not write over the input file" },
        { { "-o", path("locked.wav") }, "write-protected" },
        { { "-o", path("folder.wav") }, "is a folder" },
        { { "-o", path("fifo.wav") }, "not a regular file" },
        { { "-o", path("other.mid") }, "it is a Standard MIDI File (--force replaces it)" },
        { { "-o", path("notes.txt") }, "zarvo-render did not write it (--force replaces it)" },
        { { "-o", path("foreign.wav") }, "zarvo-render did not write it" },
        { { song }, "song.wav: zarvo-render did not write it" },   // the name a song gets, taken by another file
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.args.back());
        const Result r = run(c.args);
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_EQ(before("song.mid"), songBytes);
    EXPECT_EQ(before("locked.wav"), lockedBytes);
    // The snapshots were stored in the order of `kept`, so a running index pairs them with the
    // names.
    size_t k = 0;
    for (const char* name : kept)
        EXPECT_EQ(before(name), keptBytes[k++]) << name;

    // What the user may replace: an empty file, an earlier render, and anything with --force.
    juce::File(path("empty.wav")).create();
    // The same name comes twice on purpose: the first run replaces an empty file and the second
    // replaces the render made by the first. The third replaces a foreign file, which takes
    // --force.
    for (const auto& args : std::vector<std::vector<std::string>> {
             { "-o", path("empty.wav") }, { "-o", path("empty.wav") }, { "--force", "-o", path("notes.txt") } })
    {
        auto all = args;
        all.insert(all.end(), { "--tail", "0.1" });
        EXPECT_EQ(run(all).code, 0) << args.back();
    }
    // The reader accepts the file, so the user's text really was replaced by WAV data in spite of
    // the .txt name.
    EXPECT_NE(open(path("notes.txt")), nullptr);
    EXPECT_TRUE(juce::File(path("folder.wav")).isDirectory());
    EXPECT_FALSE(leftovers());

    // Permission bits on a folder do not hold root back, so under root the render would succeed
    // and the expected message would not appear.
    if (::geteuid() != 0)   // root may write in any folder
    {
        juce::File(path("closed")).createDirectory();
        ::chmod(path("closed").c_str(), 0555);
        // Inside a folder of mode 0555 no file can be created, neither the scratch file nor the
        // result. The mode is put back to 0755 afterwards so that TearDown can clear the folder.
        const Result r = run({ "-o", path("closed/out.wav") });
        EXPECT_NE(r.err.find("no permission to write in"), std::string::npos) << r.err;
        ::chmod(path("closed").c_str(), 0755);
    }
}

TEST_F(RenderTool, ListsPresetsAndParameters)
{
    const Result presets = run({ "--list-presets" });
    EXPECT_EQ(presets.code, 0);
    // One line per preset. They are numbered from 0, so the last is 34, and the error test uses 35
    // as the first number past the end.
    EXPECT_EQ(std::count(presets.out.begin(), presets.out.end(), '\n'), 35);
    EXPECT_NE(presets.out.find("10\tZarvo Lead\tLead"), std::string::npos);
    const Result params = run({ "--list-params" });
    EXPECT_EQ(std::count(params.out.begin(), params.out.end(), '\n'), 64);
    // One complete line pins the column order of id, name, range and default text, on which the
    // test of the limits relies when it splits lines at tabs.
    EXPECT_NE(params.out.find("cutoff\tFILTER Cutoff\t20 .. 20000\t6.00 kHz"), std::string::npos);
}

TEST_F(RenderTool, MidiFileTracksMergeAndTheTempoMapIsHonoured)
{
    // Reverb and chorus are off because their tails would fill the gap between the two notes, and
    // the search for the second note from 1 s on would then stop at once.
    const Result r = run({ writeMidi("song.mid"), "-o", path("song.wav"), "--float", "--tail", "1", "--set", "rmix=0",
                           "--set", "chorus=0" });
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("song.wav: "), std::string::npos);
    EXPECT_NE(r.out.find("real time"), std::string::npos);

    const auto audio = read(path("song.wav"));
    // Beat 6 comes 4 beats at 120 (2 s) plus 2 beats at 60 (2 s) in; its
    // half-beat note ends 0.5 s later, then the 1 s tail.
    EXPECT_EQ(audio.getNumSamples(), int(std::ceil((4.0 + 0.5 + 1.0) * 48000.0)));
    // 48 samples are 1 ms at 48 kHz, which leaves the attack time to cross the threshold. The
    // second search starts at 1 s, well after the first note has ended at 0.25 s.
    EXPECT_LE(firstSoundAfter(audio, 0), 48);
    EXPECT_NEAR(firstSoundAfter(audio, int(1.0 * 48000)), 4 * 48000, 48);
}

TEST_F(RenderTool, FormatsChannelsAndRate)
{
    // Without a song the tool plays something of its own that lasts 8 s; with a tail of 0.5 s
    // other tests read 8.50 s.
    ASSERT_EQ(run({ "-o", path("int.wav"), "--tail", "0.2" }).code, 0);
    ASSERT_EQ(run({ "-o", path("float.wav"), "--float", "--mono", "--rate", "44100", "--tail", "0.2" }).code, 0);
    auto integer = open(path("int.wav"));
    EXPECT_EQ(integer->bitsPerSample, 24u);
    EXPECT_FALSE(integer->usesFloatingPointData);
    EXPECT_EQ(integer->numChannels, 2u);
    auto floating = open(path("float.wav"));
    EXPECT_EQ(floating->bitsPerSample, 32u);
    EXPECT_TRUE(floating->usesFloatingPointData);
    EXPECT_EQ(floating->numChannels, 1u);
    EXPECT_DOUBLE_EQ(floating->sampleRate, 44100.0);

    // 16 bits: the same sound within a step of dither; FLAC by the name's
    // extension, holding exactly the samples of the WAV of the same size.
    ASSERT_EQ(run({ "-o", path("short.wav"), "--bits=16", "--tail", "0.2" }).code, 0);
    EXPECT_EQ(open(path("short.wav"))->bitsPerSample, 16u);
    const auto wide = read(path("int.wav")), narrow = read(path("short.wav"));
    // Must hold before the loop, which indexes both buffers by the length of the first.
    ASSERT_EQ(narrow.getNumSamples(), wide.getNumSamples());
    float worst = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < wide.getNumSamples(); ++i)
            worst = std::max(worst, std::fabs(narrow.getSample(ch, i) - wide.getSample(ch, i)));
    // One and a half 16-bit steps, about 0.000046: room for half a step of rounding and a whole
    // step of dither.
    EXPECT_LE(worst, 1.5f / 32768.0f);
    // Some difference has to exist. If there were none, the file would only claim 16 bits, or the
    // comparison would have read one file twice.
    EXPECT_GT(worst, 0.0f);
    // Dither is noise, yet two runs must give the same file, so it has to start from the same
    // state each time.
    EXPECT_EQ(run({ "-o", path("short2.wav"), "--bits", "16", "--tail", "0.2" }).code, 0);
    EXPECT_TRUE(juce::File(path("short.wav")).hasIdenticalContentTo(juce::File(path("short2.wav"))));

    // The name's extension selects FLAC, and the bit depth selects the WAV that must hold the same
    // samples.
    for (const auto& [name, bits] : { std::pair { "int.flac", "24" }, std::pair { "short.flac", "16" } })
    {
        SCOPED_TRACE(name);
        ASSERT_EQ(run({ "-o", path(name), "--bits", bits, "--tail", "0.2" }).code, 0);
        // The depth is a plain character pointer; comparing it with a std::string compares the
        // text instead of the address.
        const auto wav = read(bits == std::string("24") ? path("int.wav") : path("short.wav"));
        // libsndfile expects the format field to be zero when it opens an ordinary file for
        // reading, hence the empty initialiser.
        SF_INFO info {};
        SNDFILE* flac = sf_open(path(name).c_str(), SFM_READ, &info);
        ASSERT_NE(flac, nullptr);
        EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_FLAC);
        ASSERT_EQ(info.frames, wav.getNumSamples());
        // The library counts frames, and a stereo frame is two floats, so the buffer needs twice
        // the frame count.
        std::vector<float> frames(size_t(info.frames) * 2);
        sf_readf_float(flac, frames.data(), info.frames);
        sf_close(flac);
        // The left channel of frame i is element 2i of the interleaved data. Equality is exact,
        // since both files hold the same whole numbers scaled by a power of two, and the assertion
        // stops at the first difference instead of printing thousands.
        for (int i = 0; i < wav.getNumSamples(); ++i)
            ASSERT_EQ(frames[size_t(i) * 2], wav.getSample(0, i)) << i;
    }
    // The two options are valid apart but contradict each other, so the answer is the argument
    // error 2.
    const Result floatFlac = run({ "-o", path("float.flac"), "--float" });
    EXPECT_EQ(floatFlac.code, 2);
    EXPECT_NE(floatFlac.err.find("FLAC holds whole numbers only"), std::string::npos) << floatFlac.err;
}

TEST_F(RenderTool, RendersAreBitIdenticalAndIndependentOfBlockSize)
{
    const std::vector<std::string> common = { "--float", "--tail", "1", "--preset", "Digital Swarm" };
    // Renders with one block size and reads the audio back. The exit code is only expected, not
    // asserted, because an assertion cannot leave a lambda that returns a value.
    auto renderWith = [&](const char* name, const char* block) {
        auto args = common;
        args.insert(args.end(), { "-o", path(name), "--block", block });
        EXPECT_EQ(run(args).code, 0);
        return read(path(name));
    };
    const auto reference = renderWith("a.wav", "256");
    const auto again = renderWith("b.wav", "256");
    // Compares whole files, header included, so a time stamp or other varying field in the WAV
    // would be caught too.
    EXPECT_TRUE(juce::File(path("a.wav")).hasIdenticalContentTo(juce::File(path("b.wav"))));
    for (const char* block : { "32", "4096", "1" })
    {
        // Overwrites the same file on each pass; the samples were copied into memory by then, so
        // nothing earlier is lost.
        const auto other = renderWith("c.wav", block);
        ASSERT_EQ(other.getNumSamples(), reference.getNumSamples());
        // Compares bit patterns rather than values. An ordinary comparison would accept -0.0 for
        // 0.0, which already means that the arithmetic took another path.
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_EQ(std::memcmp(other.getReadPointer(ch), reference.getReadPointer(ch), sizeof(float) * size_t(other.getNumSamples())), 0)
                << "block " << block << " channel " << ch;
    }
    // Silent renders would be identical as well, so the sound must reach an audible level for the
    // comparisons to mean anything.
    EXPECT_GT(reference.getMagnitude(0, reference.getNumSamples()), 0.05f);
}

TEST_F(RenderTool, StateFileAndOverridesSetTheStartingSound)
{
    MivoProcessor source;
    // Program 17 is the one the command line calls \"Wave Pluck\". The test fails if the order of
    // the programs changes.
    source.setCurrentProgram(17);
    auto* cutoff = source.apvts.getParameter("cutoff");
    // The parameter takes a position from 0 to 1, so 2500 has to pass through its range first. The
    // command line is given the plain value, and both ways must end at the same setting.
    cutoff->setValueNotifyingHost(cutoff->convertTo0to1(2500.0f));
    juce::MemoryBlock state;
    source.getStateInformation(state);
    juce::File(path("patch.state")).replaceWithData(state.getData(), state.getSize());

    ASSERT_EQ(run({ "--state", path("patch.state"), "--float", "--tail", "0.5", "-o", path("state.wav") }).code, 0);
    ASSERT_EQ(run({ "--preset", "Wave Pluck", "--set", "cutoff=2500", "--float", "--tail", "0.5", "-o", path("set.wav") }).code, 0);
    EXPECT_TRUE(juce::File(path("state.wav")).hasIdenticalContentTo(juce::File(path("set.wav"))));

    ASSERT_EQ(run({ "--preset", "Wave Pluck", "--float", "--tail", "0.5", "-o", path("plain.wav") }).code, 0);
    // Shows that the override is audible. If --set did nothing and the state lost its cutoff, the
    // two files above would still match.
    EXPECT_FALSE(juce::File(path("plain.wav")).hasIdenticalContentTo(juce::File(path("set.wav"))));
    // A choice may be given by name, as HP is here, or by number, as 0 is.
    ASSERT_EQ(run({ "--set", "ftype=HP", "--set", "uni=0", "--tail", "0.2", "-o", path("choice.wav") }).code, 0);
}

TEST_F(RenderTool, AUsersPresetRendersByItsPathOrItsFile)
{
    MivoProcessor source;
    const auto folder = source.userPresets.folder();
    // This folder belongs to the processor, not to the fixture, so TearDown does not clear it. It
    // is emptied first as well as last, because a failed assertion leaves the test before the
    // final deletion.
    folder.deleteRecursively();
    source.setCurrentProgram(17);
    auto* cutoff = source.apvts.getParameter("cutoff");
    cutoff->setValueNotifyingHost(cutoff->convertTo0to1(2500.0f));
    // An empty string means success; otherwise the text is the error. The slash makes a path of
    // the preset's name, and --preset must accept that same path.
    ASSERT_EQ(source.saveUserPreset("Plucks/Bright"), "");
    // A copy outside the preset folder, as a user would receive it from someone else. It must be
    // found by its file path and not by its name.
    source.userPresets.fileOf("Plucks/Bright").copyFileTo(juce::File(path("shared.zwpreset")));
    source.userPresets.fileOf("Broken").replaceWithText("<ZarvoWavePreset format=\"9\"/>");

    ASSERT_EQ(run({ "--preset", "Wave Pluck", "--set", "cutoff=2500", "--float", "--tail", "0.5", "-o", path("set.wav") }).code, 0);
    ASSERT_EQ(run({ "--preset", "Plucks/Bright", "--float", "--tail", "0.5", "-o", path("mine.wav") }).code, 0);
    ASSERT_EQ(run({ "--preset", path("shared.zwpreset"), "--float", "--tail", "0.5", "-o", path("file.wav") }).code, 0);
    EXPECT_TRUE(juce::File(path("mine.wav")).hasIdenticalContentTo(juce::File(path("set.wav"))));
    EXPECT_TRUE(juce::File(path("file.wav")).hasIdenticalContentTo(juce::File(path("set.wav"))));

    // The name is found but its format number is not accepted. The message has to say so rather
    // than claim that no such preset exists.
    const auto later = run({ "--preset", "Broken", "-o", path("broken.wav") });
    EXPECT_EQ(later.code, 2);
    EXPECT_NE(later.err.find("\"Broken\" was saved by a later version"), std::string::npos) << later.err;
    const auto unknown = run({ "--preset", "Nowhere", "-o", path("none.wav") });
    EXPECT_EQ(unknown.code, 2);
    EXPECT_NE(unknown.err.find("neither a factory preset"), std::string::npos) << unknown.err;
    EXPECT_FALSE(juce::File(path("broken.wav")).exists());
    folder.deleteRecursively();
}

TEST_F(RenderTool, AScratchFileLeftByAKilledRenderIsNotPartOfTheNextOne)
{
    // If the render appended to this file or took it over, out.wav would differ from clean.wav,
    // whose name has no leftover.
    juce::File(path(".out.wav.partial")).replaceWithText("left behind by a render that was killed");
    ASSERT_EQ(run({ "--tail", "0.2", "--float", "-o", path("out.wav") }).code, 0);
    ASSERT_EQ(run({ "--tail", "0.2", "--float", "-o", path("clean.wav") }).code, 0);
    EXPECT_TRUE(juce::File(path("out.wav")).hasIdenticalContentTo(juce::File(path("clean.wav"))));
}

TEST_F(RenderTool, NumberNamedChoicesPickTheNameAndOtherNumbersThePosition)
{
    // Sets one choice and returns the file. The names differ within a comparison because both
    // renders have finished before the files are compared.
    auto render = [&](const char* name, const char* set) {
        EXPECT_EQ(run({ "--float", "--tail", "0.1", "--set", set, "-o", path(name) }).code, 0) << set;
        return juce::File(path(name));
    };
    // "aoct" lists -2, -1, 0, +1, +2; "uni" lists 1 to 7.
    EXPECT_TRUE(render("a.wav", "aoct=1").hasIdenticalContentTo(render("b.wav", "aoct=+1")));
    EXPECT_TRUE(render("c.wav", "aoct=3").hasIdenticalContentTo(render("b.wav", "aoct=+1")));   // no name 3: position 3
    // Guards the matches above: if this setting changed nothing in the sound, they would hold for
    // any reading of the number.
    EXPECT_FALSE(render("d.wav", "aoct=1").hasIdenticalContentTo(render("e.wav", "aoct=-1")));
    EXPECT_TRUE(render("f.wav", "uni=1").hasIdenticalContentTo(render("g.wav", "uni=0")));      // name "1" is position 0
}

TEST_F(RenderTool, TempoChangesBetweenBlockBoundariesGiveTheSameSamplesAtEveryBlockSize)
{
    // A tempo map with changes that fall inside blocks, under a tempo-synced
    // echo and LFO: each change must take effect at its own sample.
    juce::MidiFile file;
    file.setTicksPerQuarterNote(480);
    juce::MidiMessageSequence track;
    // Microseconds per beat. Changes fall at ticks 7, 340, 673 and so on up to 2005; ticks before
    // the first run at the MIDI default of 120 bpm.
    const int tempos[] = { 500000, 437000, 612345, 389000, 750000, 455555, 520000 };
    for (int i = 0; i < 7; ++i)
        track.addEvent(juce::MidiMessage::tempoMetaEvent(tempos[i]), i * 333 + 7);
    for (int i = 0; i < 6; ++i)
    {
        // Notes start at ticks 3, 403, 803 and so on, offset from the tempo changes, so that
        // changes land both during notes and between them.
        track.addEvent(juce::MidiMessage::noteOn(1, 48 + 5 * i, juce::uint8(110)), i * 400 + 3);
        track.addEvent(juce::MidiMessage::noteOff(1, 48 + 5 * i), i * 400 + 203);
    }
    track.updateMatchedPairs();
    file.addTrack(track);
    {
        juce::FileOutputStream out(dir.getChildFile("tempo-map.mid"));
        file.writeTo(out);
    }
    // Reverb and chorus are off, while echo feedback of 0.7 makes repeats depend on earlier ones.
    // A tempo change applied a few samples late would therefore stay visible long afterwards.
    auto render = [&](const char* block) {
        const std::string name = std::string("tempo-") + block + ".wav";
        EXPECT_EQ(run({ path("tempo-map.mid"), "--float", "--tail", "2", "--block", block, "--set", "dmix=0.6", "--set", "dfb=0.7",
                        "--set", "lsync=5", "--set", "mlfof=0.8", "--set", "rmix=0", "--set", "chorus=0", "-o", path(name.c_str()) })
                      .code,
                  0);
        return juce::File(path(name.c_str()));
    };
    // A block of 1 has no inside, so a change cannot fall within it, while at 4096 most changes
    // do: the first two are about 16650 samples apart. Agreement between them shows that blocks
    // are split at the changes.
    const auto reference = render("256");
    for (const char* block : { "1", "4096", "100" })
        EXPECT_TRUE(render(block).hasIdenticalContentTo(reference)) << "block " << block;
}

TEST_F(RenderTool, TheDefaultTailRunsUntilTheSoundHasDiedAway)
{
    const auto song = writeNotes("note.mid", { { 1, 60, 0.0, 1.0 } });   // half a second
    // -90 dB as a factor is about 0.0000316. The test must use the renderer's own limit, or the
    // count of quiet samples below would not come out exactly.
    const double quiet = std::pow(10.0, -90.0 / 20.0);
    // Searches backwards for the last frame in which some channel reaches the limit, and gives -1
    // when none does.
    auto lastLoud = [&](const juce::AudioBuffer<float>& b) {
        for (int i = b.getNumSamples(); --i >= 0;)
            for (int ch = 0; ch < b.getNumChannels(); ++ch)
                if (std::fabs(b.getSample(ch, i)) >= quiet) return i;
        return -1;
    };

    // Echo feedback repeats with quiet gaps between them: they must not end the tail.
    const std::vector<std::string> echo = { song, "--float", "--set", "rmix=0", "--set", "chorus=0", "--set", "dmix=0.7",
                                            "--set", "dfb=0.3", "--set", "dsync=6", "--set", "ar=0.01" };
    // `echo` stays unchanged because the second render extends it with another block size and file
    // name.
    auto args = echo;
    args.insert(args.end(), { "-o", path("echo.wav") });
    ASSERT_EQ(run(args).code, 0);
    const auto tail = read(path("echo.wav"));
    EXPECT_GT(tail.getNumSamples(), int(3.0 * 48000));
    // Frames after the last loud one: with 10 frames and the last loud one at index 6, 10 - 1 - 6
    // gives 3. Here the count must be exactly 139200, from 0.5 s of quiet plus 2.4 s for an echo
    // that may still come.
    EXPECT_EQ(tail.getNumSamples() - 1 - lastLoud(tail), int(2.9 * 48000));   // quiet for the last 0.5 s plus the longest echo

    // The end of the tail must not be rounded up to a block, which at 4096 samples would make this
    // file longer.
    args = echo;
    args.insert(args.end(), { "--block", "4096", "-o", path("echo-big.wav") });
    ASSERT_EQ(run(args).code, 0);
    EXPECT_TRUE(juce::File(path("echo.wav")).hasIdenticalContentTo(juce::File(path("echo-big.wav"))));

    // A dry, short sound stops soon; a long reverb is capped by the plug-in's 12 s tail.
    ASSERT_EQ(run({ song, "--set", "rmix=0", "--set", "chorus=0", "--set", "ar=0.05", "-o", path("dry.wav") }).code, 0);
    EXPECT_LT(read(path("dry.wav")).getNumSamples(), int(1.5 * 48000));
    ASSERT_EQ(run({ song, "--set", "rmix=1", "--set", "rdecay=10", "-o", path("hall.wav") }).code, 0);
    // The note ends at sample 24000 and the cap adds 576000, so the length is exactly 600000
    // samples although the reverb still sounds.
    EXPECT_EQ(read(path("hall.wav")).getNumSamples(), int(std::llround(0.5 * 48000)) + 12 * 48000);
}

TEST_F(RenderTool, ChannelAndTrackFiltersChooseWhatPlaysAndSurprisesAreNamed)
{
    const auto song = writeMidi("song.mid");   // channel 1 at 0 s, channel 2 at 4 s, on track 2
    // Filtering by channel must drop notes but keep the tempo events, which sit in another track
    // and have no channel.
    ASSERT_EQ(run({ song, "--channel", "2", "--tail", "1", "-o", path("ch2.wav") }).code, 0);
    // Beat 6 lies 4 s in only if the tempo map of track 1 still applies.
    const auto ch2 = read(path("ch2.wav"));
    EXPECT_NEAR(firstSoundAfter(ch2, 0), 4 * 48000, 48);
    ASSERT_EQ(run({ song, "--track", "1", "--tail", "1", "-o", path("conductor.wav") }).code, 0);
    // -1 means no sample rose above the threshold: the chosen track holds the tempo map and no
    // notes.
    EXPECT_EQ(firstSoundAfter(read(path("conductor.wav")), 0), -1);

    std::vector<std::tuple<int, int, double, double>> crowd;
    // Nine different keys held through the same beat, one more than the instrument has voices. The
    // drum note starts a beat after they end, so it does not add to the count.
    for (int i = 0; i < 9; ++i) crowd.emplace_back(1, 48 + 2 * i, 0.0, 1.0);
    crowd.emplace_back(10, 36, 2.0, 0.5);
    const Result r = run({ writeNotes("crowd.mid", crowd), "--tail", "0.1", "-o", path("crowd.wav") });
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.err.find("zarvo-render: warning: channel 10 holds General MIDI drums"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("zarvo-render: warning: up to 9 notes sound at once; the instrument has 8 voices"), std::string::npos) << r.err;
    // With the channel filter one note is left. The warning must be counted from what plays, not
    // from everything in the file.
    const Result quiet = run({ writeNotes("crowd2.mid", crowd), "--channel", "10", "--tail", "0.1", "-o", path("drums.wav") });
    EXPECT_EQ(quiet.err.find("notes sound at once"), std::string::npos) << quiet.err;
}

TEST_F(RenderTool, ProgressShowsFromTheStartWithTimeLeftOnATerminalOnly)
{
    std::ostringstream out, err;
    // The last argument says that the error stream is a terminal, which turns the progress bar on.
    ASSERT_EQ(render::run({ "--tail", "1", "-o", path("a.wav") }, out, err, true), 0);
    const std::string shown = err.str();
    // The carriage return goes back to the start of the line, so each update draws over the one
    // before. The very first output must already be a bar.
    EXPECT_EQ(shown.rfind("\r[", 0), 0u) << shown;
    // At 0% there is no measured speed yet, so the time left is shown as dashes instead of a
    // guess.
    EXPECT_NE(shown.find("  0%  -:-- left"), std::string::npos) << shown;
    EXPECT_NE(shown.find("100%  0:00 left"), std::string::npos) << shown;
    EXPECT_EQ(run({ "--tail", "1", "-o", path("b.wav") }).err, "");   // a log or a pipe gets no bar
}

TEST_F(RenderTool, StandardOutputReceivesTheWholeWav)
{
    // The WAV itself fills the output stream, so the summary line has to go to the error stream;
    // in the stream it would damage the audio.
    const Result r = run({ "--tail", "0.5", "--float", "-o", "-" });
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("standard output: 8.50 s"), std::string::npos) << r.err;
    ASSERT_EQ(run({ "--tail", "0.5", "--float", "-o", path("file.wav") }).code, 0);
    juce::MemoryBlock file;
    juce::File(path("file.wav")).loadFileAsData(file);
    const std::string written(static_cast<const char*>(file.getData()), file.getSize());

    // A stream that cannot go back carries the sizes that mean "to the end"
    // (RIFF, the float format's frame count, data); all else is the file's.
    ASSERT_EQ(r.out.size(), written.size());
    // The data size follows the four letters of its chunk name. In the fact chunk the frame count
    // comes after the name and the chunk's own size, hence 8. Offset 4 is the size that follows
    // RIFF.
    const size_t dataSize = written.find("data") + 4, frameCount = written.find("fact") + 8;
    for (const size_t at : { size_t(4), frameCount, dataSize })
    {
        EXPECT_EQ(r.out.substr(at, 4), std::string(4, '\xFF')) << at;
        EXPECT_NE(written.substr(at, 4), std::string(4, '\xFF')) << at;
    }
    // With the three sizes taken over from the file, the rest must match byte for byte, so the
    // stream may differ from the file nowhere else.
    std::string patched = r.out;
    for (const size_t at : { size_t(4), frameCount, dataSize })
        patched.replace(at, 4, written.substr(at, 4));
    EXPECT_EQ(patched, written);
}

TEST_F(RenderTool, SongsAreWrittenBesideThemOrIntoAFolderUnderTheirOwnNames)
{
    juce::File(path("album")).createDirectory();
    juce::File(path("out")).createDirectory();
    const auto first = writeNotes("album/first.mid", { { 1, 60, 0.0, 1.0 } });
    const auto second = writeNotes("second.mid", { { 1, 64, 0.0, 1.0 } });
    // No output name is given, so the songs land in two different folders, each next to its
    // source.
    const Result beside = run({ first, second, "--tail", "0.2" });
    ASSERT_EQ(beside.code, 0) << beside.err;
    EXPECT_NE(beside.out.find("first.wav: "), std::string::npos) << beside.out;
    EXPECT_NE(beside.out.find("second.wav: "), std::string::npos) << beside.out;
    EXPECT_TRUE(juce::File(path("album/first.wav")).existsAsFile());
    EXPECT_TRUE(juce::File(path("second.wav")).existsAsFile());

    // The double dash ends the options. The songs after it are taken as file names, and the
    // extension comes from --format because no output name supplies one.
    ASSERT_EQ(run({ "--outdir=" + path("out"), "--format", "flac", "--tail", "0.2", "--", first, second }).code, 0);
    EXPECT_TRUE(juce::File(path("out/first.flac")).existsAsFile());
    EXPECT_TRUE(juce::File(path("out/second.flac")).existsAsFile());

    // Two songs of one name would overwrite each other: refused before any work.
    juce::File(path("other")).createDirectory();
    // Its folder differs from that of the first song, so the names clash only once both are sent
    // to one output folder.
    const auto twin = writeNotes("other/first.mid", { { 1, 67, 0.0, 1.0 } });
    // --force permits replacing old files, but it must not permit one result of this run to
    // replace another.
    const Result clash = run({ first, twin, "--outdir", path("out"), "--tail", "0.2", "--force" });
    EXPECT_EQ(clash.code, 2);
    EXPECT_NE(clash.err.find("would both be written to"), std::string::npos) << clash.err;

    // One bad song among good ones: the others are still rendered.
    juce::File(path("broken.mid")).replaceWithText("not MIDI");
    // Removed so that its presence afterwards proves that this run made it. The broken song comes
    // first, so the tool has to go on after a failure.
    juce::File(path("second.wav")).deleteFile();
    const Result mixed = run({ path("broken.mid"), second, "--tail", "0.2" });
    EXPECT_EQ(mixed.code, 1);
    EXPECT_NE(mixed.err.find("not a valid Standard MIDI File"), std::string::npos) << mixed.err;
    EXPECT_TRUE(juce::File(path("second.wav")).existsAsFile());

    // A song from standard input, a file whose name starts with a dash, --quiet and --version.
    juce::MemoryBlock bytes;
    juce::File(second).loadFileAsData(bytes);
    // The length is passed because MIDI data contains zero bytes, at which a plain string would
    // end.
    std::istringstream in(std::string(static_cast<const char*>(bytes.getData()), bytes.getSize()));
    std::ostringstream out, err;
    // Claims a terminal and asks for quiet at once: the option must silence the progress bar as
    // well as the summary.
    ASSERT_EQ(render::run({ "-", "--tail", "0.2", "-q", "-o", path("piped.wav") }, out, err, true, &in), 0) << err.str();
    EXPECT_EQ(out.str() + err.str(), "");
    EXPECT_TRUE(juce::File(path("piped.wav")).hasIdenticalContentTo(juce::File(path("second.wav"))));
    juce::File(second).copyFileTo(juce::File(path("-dash.mid")));
    const juce::File dashed(path("-dash.mid"));
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    // The leading dash is there only with a relative name, so the test has to work from inside the
    // folder. The working directory belongs to the whole process and is put back before anything
    // is checked.
    dir.setAsCurrentWorkingDirectory();
    const Result dash = run({ "--tail", "0.2", "--", "-dash.mid" });
    cwd.setAsCurrentWorkingDirectory();
    EXPECT_EQ(dash.code, 0) << dash.err;
    EXPECT_TRUE(juce::File(path("-dash.wav")).hasIdenticalContentTo(juce::File(path("second.wav"))));
    EXPECT_EQ(run({ "--version" }).out.rfind("zarvo-render 1.", 0), 0u);
}

TEST_F(RenderTool, ListsASongsTracksAndChannels)
{
    juce::MidiFile file;
    file.setTicksPerQuarterNote(480);
    juce::MidiMessageSequence conductor, piano;
    // Text event type 3 is the track name, which the listing prints in quotes.
    conductor.addEvent(juce::MidiMessage::textMetaEvent(3, "Tempo"), 0);
    conductor.addEvent(juce::MidiMessage::tempoMetaEvent(500000), 0);
    piano.addEvent(juce::MidiMessage::textMetaEvent(3, "Piano"), 0);
    for (const auto& [channel, note] : { std::pair { 1, 60 }, std::pair { 1, 64 }, std::pair { 3, 48 } })
    {
        piano.addEvent(juce::MidiMessage::noteOn(channel, note, juce::uint8(90)), 0);
        // 960 ticks are two beats at 480 ticks a beat, or 1.00 s at 120 bpm, the length the
        // listing must report.
        piano.addEvent(juce::MidiMessage::noteOff(channel, note), 960);
    }
    file.addTrack(conductor);
    file.addTrack(piano);
    {
        juce::FileOutputStream out(dir.getChildFile("listed.mid"));
        file.writeTo(out);
    }
    const Result r = run({ "--list", path("listed.mid") });
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("listed.mid: 2 tracks, 1.00 s\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("track 1 \"Tempo\": no notes\n"), std::string::npos) << r.out;
    // Track 2 spans two channels, so the listing must count by track and by channel separately:
    // three notes here, then two and one below. The last line also pins the singular \"1 note\".
    EXPECT_NE(r.out.find("track 2 \"Piano\": 3 notes, channels 1, 3\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("channel 1: 2 notes, on track 2\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("channel 3: 1 note, on track 2\n"), std::string::npos) << r.out;
    EXPECT_FALSE(juce::File(path("listed.wav")).exists());
}

TEST_F(RenderTool, SaysWhenNothingPlaysOrTheTailIsCut)
{
    const auto song = writeMidi("song.mid");   // a conductor track, then notes on channels 1 and 2
    const auto empty = writeRawMidi("empty.mid", 480, { 0, 0xFF, 0x2F, 0 });
    // Tempo 0 from the start: the note and its note-off fall at one moment.
    const auto stopped = writeRawMidi("tempo0.mid", 480, { 0, 0xFF, 0x51, 3, 0, 0, 0, 0, 0x90, 60, 100, 0x83, 0x60, 0x80, 60, 0, 0, 0xFF, 0x2F, 0 });
    // A note-on with no note-off, under a long release.
    const auto held = writeRawMidi("held.mid", 480, { 0, 0x90, 60, 100, 0x83, 0x60, 0xFF, 0x2F, 0 });
    // These renders succeed, and the warning is what tells the user that the result may not be
    // what was meant. Two songs come twice so that two parts of their output can be checked; for
    // the held note this leaves out the measured level between them.
    const std::vector<std::pair<std::vector<std::string>, const char*>> cases = {
        { { song, "--track", "1" }, "warning: nothing plays: track 1 holds no notes (--list shows where the notes are)" },
        { { song, "--channel", "5" }, "warning: nothing plays: channel 5 holds no notes" },
        { { empty }, "warning: nothing plays: the file holds no notes" },
        { { stopped }, "warning: a tempo of zero length per beat at 0.00 s puts every later event at that moment" },
        { { stopped }, "warning: out.wav is silent, although the song plays notes" },
        { { held }, "warning: the sound was still at " },
        { { held }, "dBFS when out.wav ended, 12 s after the song's last event; --tail SECONDS renders a longer tail" },
    };
    for (const auto& [args, warning] : cases)
    {
        auto all = args;
        all.insert(all.end(), { "-o", path("out.wav") });
        const Result r = run(all);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.err.find(warning), std::string::npos) << args.back() << ": " << r.err;
    }
    // The same song without a filter must bring no warning, or the warnings would lose their
    // meaning.
    const Result fine = run({ song, "-o", path("out.wav") });
    EXPECT_EQ(fine.err, "");
    EXPECT_EQ(run({ held, "-q", "-o", path("out.wav") }).err, "");
}

TEST_F(RenderTool, TheAutomaticTailEndsAtTheSameSampleAtEveryBlockSize)
{
    // The second note starts at beat 0.5 and is released at beat 0.75, before the first ends at
    // beat 1, so the release that decides the tail begins at 0.5 s.
    const auto song = writeNotes("note.mid", { { 1, 60, 0.0, 1.0 }, { 1, 67, 0.5, 0.25 } });
    const std::vector<std::string> common = { song, "--float", "--set", "rmix=0", "--set", "chorus=0", "--set", "ar=0.05" };
    auto render = [&](const char* block) {
        auto args = common;
        const std::string name = std::string("tail-") + block + ".wav";
        args.insert(args.end(), { "--block", block, "-o", path(name.c_str()) });
        EXPECT_EQ(run(args).code, 0);
        return juce::File(path(name.c_str()));
    };
    // Sizes 1, 2 and 3 end blocks at places where 64 does not, so quiet counted in whole blocks
    // instead of samples would move the end of the file.
    const auto reference = render("64");
    EXPECT_LT(open(reference.getFullPathName().toStdString())->lengthInSamples, 2 * 48000);   // died away, far from the cap
    for (const char* block : { "1", "2", "3", "4096" })
        EXPECT_TRUE(render(block).hasIdenticalContentTo(reference)) << "block " << block;
}

namespace
{
// How to start a child process. Tests fill it by position, so the order of the fields matters:
// arguments, log, file size limit.
struct Launch
{
    std::vector<std::string> args;
    std::string log;                 // standard output and error, unless `output` is given
    rlim_t maxFileBytes = 0;         // a file size limit, when not 0
    int ignored = 0;                 // a signal ignored from the start, as nohup does
    int output = -1;                 // a descriptor to become standard output
    bool ownGroup = false;           // a process group of its own, as a shell's job
    const char* program = ZARVO_RENDER_BINARY;
};

// Returns at once with the child's id while the child runs on. The caller has to wait for it,
// through exitCode() or endingSignal(), or it stays behind as a zombie.
pid_t start(const Launch& l)
{
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        // The child becomes the leader of a new group whose id is its own process id. A signal
        // sent to the negative id then reaches it and its children, but not the test.
        if (l.ownGroup)
            ::setpgid(0, 0);
        if (l.maxFileBytes != 0)
        {
            // Soft and hard limit are the same, so the program cannot raise it again. The limit
            // survives execv.
            const rlimit limit { l.maxFileBytes, l.maxFileBytes };
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        // The render starts with every signal at its default, whatever this
        // test runs under (nohup, a CI runner), save the one asked for.
        sigset_t none;
        // The signal mask and ignored signals are inherited through execv, so both are reset here
        // in the child, where the change does not touch the test process.
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // SIGKILL and SIGSTOP are left out because the system does not let a process change them.
        for (int s = 1; s < NSIG; ++s)
            if (s != SIGKILL && s != SIGSTOP)
                ::signal(s, s == l.ignored ? SIG_IGN : SIG_DFL);
        // Opened even when another descriptor becomes standard output, because the error stream
        // goes here either way. Copies made by dup2 lose the close-on-exec mark, so the write end
        // of a pipe stays open in the program although the original closes.
        const int fd = ::open(l.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(l.output >= 0 ? l.output : fd, STDOUT_FILENO);
        ::dup2(fd, STDERR_FILENO);
        std::vector<char*> argv { const_cast<char*>(l.program) };
        for (const auto& a : l.args) argv.push_back(const_cast<char*>(a.c_str()));
        // execv needs the null to find the end of the list. It returns only on failure, and
        // _exit(127) then ends the child at once, without the test process's exit handlers and
        // without going on with the tests.
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

pid_t start(const std::vector<std::string>& args, const std::string& log, rlim_t maxFileBytes = 0)
{
    return start(Launch { args, log, maxFileBytes });
}

// The exit code, or 128 plus the signal that ended the process.
int exitCode(pid_t pid)
{
    // Waiting also releases the process id, so a child may be passed to this function or to
    // endingSignal() once, not to both. A child ended by SIGTERM, signal 15, gives 143.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The signal that ended the process, or -1 when it exited.
int endingSignal(pid_t pid)
{
    // Tells a death by signal from an exit with code 128 plus its number, which a shell would show
    // alike.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
}

// The hidden scratch files a render to `name` is writing in `dir`.
juce::Array<juce::File> scratchFiles(const juce::File& dir, const juce::String& name)
{
    // For long.wav the pattern is .long.wav.*.partial. The part in the middle is left open because
    // it differs between renders of one name.
    return dir.findChildFiles(juce::File::findFiles, false, "." + name + ".*.partial");
}

// Waits until a render to `name` has written `bytes` to its scratch file.
bool renderUnderWay(const juce::File& dir, const juce::String& name, juce::int64 bytes = 100000)
{
    // Looks every 10 ms, up to 1000 times, so it gives up after a little over 10 s. It waits for
    // bytes rather than for the file, so that audio is being written when a test interferes.
    for (int i = 0; i < 1000; ++i)
    {
        const auto files = scratchFiles(dir, name);
        if (!files.isEmpty() && files[0].getSize() >= bytes)
            return true;
        ::usleep(10000);
    }
    return false;
}
} // namespace

TEST_F(RenderTool, ASignalRemovesTheScratchFileAndEndsTheRenderByThatSignal)
{
    // The high rate and the 300 s tail make more than 100 million frames, so the render is still
    // running when the signal arrives.
    const std::vector<std::string> longRender = { "--rate", "384000", "--tail", "300", "-o", path("long.wav") };
    for (const int signal : { SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM })
    {
        SCOPED_TRACE(signal);
        const pid_t pid = start(longRender, path("log.txt"));
        ASSERT_TRUE(renderUnderWay(dir, "long.wav")) << "the render did not start";
        ::kill(pid, signal);
        // Waits for the end before the folder is checked; otherwise the scratch file could be seen
        // in the middle of its removal. The process must die of the signal itself, not exit
        // normally after cleaning up.
        EXPECT_EQ(endingSignal(pid), signal);
        EXPECT_TRUE(scratchFiles(dir, "long.wav").isEmpty());
        EXPECT_FALSE(juce::File(path("long.wav")).exists());
        EXPECT_TRUE(juce::File(path("log.txt")).loadFileAsString().contains("nothing written"));
    }

    // Started under nohup, a hangup does not stop it; SIGTERM still does.
    Launch nohup { longRender, path("log.txt") };
    // A program that installs its own SIGHUP handler without looking first would undo this and
    // stop on a hangup.
    nohup.ignored = SIGHUP;
    const pid_t pid = start(nohup);
    ASSERT_TRUE(renderUnderWay(dir, "long.wav"));
    ::kill(pid, SIGHUP);
    ::usleep(300000);
    // Zero from waitpid with WNOHANG means that the child is still running, 0.3 s after the
    // hangup.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "a hangup ignored at start stopped the render";
    ::kill(pid, SIGTERM);
    EXPECT_EQ(endingSignal(pid), SIGTERM);
    EXPECT_TRUE(scratchFiles(dir, "long.wav").isEmpty());
}

TEST_F(RenderTool, CtrlCStopsAShellLoopOverSongs)
{
    // Ctrl-C reaches the whole job: the shell running the loop and the render.
    const std::string loop = "for n in 1 2 3; do \"$0\" --rate 384000 --tail 300 -o \"$1/song$n.wav\"; done; touch \"$1/finished\"";
    // After -c and the script, bash takes the next arguments as $0 and $1: the renderer and the
    // folder.
    Launch shell { { "-c", loop, ZARVO_RENDER_BINARY, dir.getFullPathName().toStdString() }, path("log.txt") };
    shell.program = "/bin/bash";
    shell.ownGroup = true;
    const pid_t pid = start(shell);
    // Also makes sure that the child has set up its own group before the signal is sent to it.
    ASSERT_TRUE(renderUnderWay(dir, "song1.wav"));
    ::kill(-pid, SIGINT);
    // bash abandons a loop when the command it waited for died of SIGINT. Had the render exited
    // with an ordinary code instead, bash could start the next song.
    EXPECT_EQ(endingSignal(pid), SIGINT);
    EXPECT_FALSE(juce::File(path("finished")).exists()) << "the loop went on after Ctrl-C";
    // The pattern covers finished songs and hidden scratch files of all three passes.
    EXPECT_EQ(dir.getNumberOfChildFiles(juce::File::findFiles, "*song*"), 0);
}

TEST_F(RenderTool, AStreamFlowsAsItRendersAndEndsQuietlyWhenItsReaderGoes)
{
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);   // the render must not hold the read end itself
    Launch launch { { "--rate", "384000", "--tail", "300", "-o", "-" }, path("log.txt") };
    // The parent closes its own write end right after the start, so that its read would see the
    // end of the stream if the render died early.
    launch.output = fds[1];
    const pid_t pid = start(launch);
    ::close(fds[1]);
    char head[64] = {};
    size_t got = 0;
    // A pipe may hand over fewer bytes than asked for, so reading goes on until the buffer is
    // full, the stream ends or an error occurs.
    for (ssize_t n; got < sizeof head && (n = ::read(fds[0], head + got, sizeof head - got)) > 0;)
        got += size_t(n);
    ASSERT_EQ(got, sizeof head);
    EXPECT_EQ(std::string(head, 4), "RIFF");
    EXPECT_EQ(std::string(head + 8, 4), "WAVE");
    // The child still runs although the header has arrived, so the audio is not collected first
    // and sent at the end.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "the first bytes came only after the render";
    ::close(fds[0]);   // as `| head` does
    // Closing the read end makes the next write raise SIGPIPE. The render must die of it in
    // silence, as other tools in a pipeline do.
    EXPECT_EQ(endingSignal(pid), SIGPIPE);
    EXPECT_EQ(juce::File(path("log.txt")).loadFileAsString(), "");
    // Visible files and dotted files are counted separately and added, so a forgotten scratch file
    // would make the sum 2.
    EXPECT_EQ(dir.getNumberOfChildFiles(juce::File::findFiles | juce::File::ignoreHiddenFiles, "*") +
                  dir.getNumberOfChildFiles(juce::File::findFiles, ".*"),
              1);   // the log only
}

TEST_F(RenderTool, LinksAreFollowedAndNamedDescriptorsStreamed)
{
    ASSERT_EQ(run({ "--tail", "0.1", "-o", path("real.wav") }).code, 0);
    ::symlink(path("real.wav").c_str(), path("link.wav").c_str());
    ::symlink("made.wav", path("dangling.wav").c_str());
    // The tail is longer than that of the first render, so the length shows later whether the
    // target received the new sound.
    ASSERT_EQ(run({ "--tail", "0.3", "-o", path("link.wav") }).code, 0);
    ASSERT_EQ(run({ "--tail", "0.3", "-o", path("dangling.wav") }).code, 0);
    struct stat info {};
    // lstat looks at the link itself, where stat would follow it and report the target as a
    // regular file.
    ASSERT_EQ(::lstat(path("link.wav").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link was replaced by a file";
    EXPECT_EQ(open(path("real.wav"))->lengthInSamples, juce::int64(std::ceil((8.0 + 0.3) * 48000)));   // the new render, not the old
    // The second link pointed at a file that did not exist. It has to be created under the link's
    // target name, next to the link.
    EXPECT_TRUE(juce::File(path("made.wav")).hasIdenticalContentTo(juce::File(path("real.wav"))));

    // /dev/stdout into a file: streamed there and completed, the link in /dev untouched.
    const int file = ::open(path("stdout.wav").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Launch launch { { "--tail", "0.3", "-o", "/dev/stdout" }, path("log.txt") };
    launch.output = file;
    // Standard output is a real file here, so the renderer can go back and fill in the sizes, and
    // the result equals an ordinary render.
    EXPECT_EQ(exitCode(start(launch)), 0) << juce::File(path("log.txt")).loadFileAsString();
    ::close(file);
    EXPECT_TRUE(juce::File(path("stdout.wav")).hasIdenticalContentTo(juce::File(path("real.wav"))));
    // /dev/stdout is itself a symbolic link. Finishing a render by renaming a scratch file over
    // the name would replace it.
    ASSERT_EQ(::lstat("/dev/stdout", &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
}

TEST_F(RenderTool, TwoRendersToOneNameEachFinishWhole)
{
    // Both are started before either is waited for, so they run side by side and write to the same
    // name.
    const pid_t a = start({ "--tail", "1", "--preset", "Glass Sync Pluck", "-o", path("same.wav") }, path("a.txt"));
    const pid_t b = start({ "--tail", "1", "--preset", "Digital Swarm", "-o", path("same.wav") }, path("b.txt"));
    EXPECT_EQ(exitCode(a), 0) << juce::File(path("a.txt")).loadFileAsString();
    EXPECT_EQ(exitCode(b), 0) << juce::File(path("b.txt")).loadFileAsString();
    for (const char* log : { "a.txt", "b.txt" })
        EXPECT_TRUE(juce::File(path(log)).loadFileAsString().startsWith("same.wav: 9.00 s")) << log;
    // Renders made alone serve as the two permitted results. Which process finishes last is open,
    // but a mixture of both sounds would match neither.
    ASSERT_EQ(run({ "--tail", "1", "--preset", "Glass Sync Pluck", "-o", path("glass.wav") }).code, 0);
    ASSERT_EQ(run({ "--tail", "1", "--preset", "Digital Swarm", "-o", path("swarm.wav") }).code, 0);
    const juce::File same(path("same.wav"));
    EXPECT_TRUE(same.hasIdenticalContentTo(juce::File(path("glass.wav"))) || same.hasIdenticalContentTo(juce::File(path("swarm.wav"))));
    EXPECT_TRUE(scratchFiles(dir, "same.wav").isEmpty());
}

TEST_F(RenderTool, AFullDiskStopsWithAMessageAndNoFile)
{
    // A file size limit fails the writes the way a full disk does.
    const pid_t pid = start({ "--tail", "1", "-o", path("full.wav") }, path("log.txt"), 200000);
    EXPECT_EQ(exitCode(pid), 1);
    const auto log = juce::File(path("log.txt")).loadFileAsString();
    EXPECT_TRUE(log.startsWith("zarvo-render: writing full.wav failed: File too large")) << log;
    EXPECT_FALSE(juce::File(path("full.wav")).exists());
    EXPECT_TRUE(scratchFiles(dir, "full.wav").isEmpty());
}

TEST_F(RenderTool, PlaysAnMpeSongInAScalaTuning)
{
    // A controller's recording: the configuration message, then a note whose
    // channel is bent up an octave (12 of 48 semitones) before it starts, and
    // a note on another channel, unbent.
    juce::MidiFile file;
    file.setTicksPerQuarterNote(480);
    juce::MidiMessageSequence track;
    // Controllers 101 and 100 select registered parameter 6, the MPE configuration, and controller
    // 6 gives 15 member channels. Sent on channel 1, this makes channels 2 to 16 carry one note
    // each.
    for (const auto& [number, value] : { std::pair { 101, 0 }, { 100, 6 }, { 6, 15 } })
        track.addEvent(juce::MidiMessage::controllerEvent(1, number, value), 0);
    // 8192 is the centre of the wheel. 2048 of the 8192 steps above it is a quarter of the 48
    // semitones, which is 12. The bend precedes its note, so it must be remembered for the
    // channel.
    track.addEvent(juce::MidiMessage::pitchWheel(2, 8192 + 2048), 0);
    track.addEvent(juce::MidiMessage::noteOn(2, 60, juce::uint8(100)), 0);
    track.addEvent(juce::MidiMessage::noteOff(2, 60), 2 * 480);
    track.addEvent(juce::MidiMessage::noteOn(3, 67, juce::uint8(100)), 3 * 480);
    track.addEvent(juce::MidiMessage::noteOff(3, 67), 5 * 480);
    track.updateMatchedPairs();
    file.addTrack(track);
    {
        juce::FileOutputStream out(dir.getChildFile("mpe.mid"));
        file.writeTo(out);
    }
    std::string scale = "31 equal steps\n31\n";
    // Pitches in cents, the last being 1200, the octave that repeats the scale. The decimal point
    // matters: in a Scala file a number without one is read as a ratio.
    for (int k = 1; k <= 31; ++k) scale += std::to_string(1200.0 * k / 31) + "\n";
    juce::File(path("31.scl")).replaceWithText(scale);

    // Effects are off and `uni` is at its first choice, so that one steady pitch remains to be
    // measured.
    const std::vector<std::string> plain { "--set", "uni=0", "--set", "blvl=0", "--set", "chorus=0", "--set", "rmix=0",
                                           "--set", "dmix=0", "--float", "--tail", "0.1" };
    auto args = plain;
    args.insert(args.end(), { "--scl", path("31.scl"), "-o", path("mpe.wav"), path("mpe.mid") });
    const auto result = run(args);
    ASSERT_EQ(result.code, 0) << result.err;
    const auto buffer = read(path("mpe.wav"));
    const std::vector<float> left(buffer.getReadPointer(0), buffer.getReadPointer(0) + buffer.getNumSamples());
    // Nine semitones below 440 Hz, about 261.63 Hz. The scale starts at this note, so degree 0
    // keeps its usual pitch.
    const double middleC = 440.0 * std::pow(2.0, -9.0 / 12.0);
    const struct
    {
        // The times in seconds lie inside the notes, which sound from 0 to 1 s and from 1.5 to 2.5
        // s, away from attack and release. Key 67 is seven keys above 60 and so plays step 7 of
        // 31, about 306 Hz, where the usual tuning would give 392 Hz.
        const char* name;
        double from, to, hz;
    } notes[] = {
        { "degree 0 bent up an octave", 0.3, 0.9, 2.0 * middleC },
        { "degree 7 of 31, unbent", 1.8, 2.4, middleC * std::pow(2.0, 7.0 / 31.0) },
    };
    for (const auto& n : notes)
    {
        SCOPED_TRACE(n.name);
        const double got = testsupport::preciseFrequency(left, 48000.0, n.hz, int(n.from * 48000), int(n.to * 48000));
        // The difference in cents, where 1200 make an octave, so both notes are held to the same
        // musical accuracy whatever their frequency.
        EXPECT_NEAR(1200.0 * std::log2(got / n.hz), 0.0, 0.1);
    }

    // A ratio of zero has no pitch. The file is otherwise complete, so the refusal has to come
    // from the value and must quote it.
    juce::File(path("bad.scl")).replaceWithText("Zero\n1\n0/1\n");
    const auto refused = run({ "--scl", path("bad.scl"), "-o", path("bad.wav") });
    EXPECT_EQ(refused.code, 2);
    EXPECT_NE(refused.err.find("0/1 is not above zero"), std::string::npos) << refused.err;
    EXPECT_FALSE(juce::File(path("bad.wav")).exists());
}
