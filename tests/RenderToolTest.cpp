#include "RenderTool.h"
#include "processor/MivoProcessor.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <sstream>

namespace
{
struct Result
{
    int code;
    std::string out, err;
};

struct RenderTool : ::testing::Test
{
    juce::TemporaryFile dirHolder;
    juce::File dir;

    void SetUp() override
    {
        dir = dirHolder.getFile();
        dir.createDirectory();
    }
    void TearDown() override { dir.deleteRecursively(); }

    std::string path(const char* name) const { return dir.getChildFile(name).getFullPathName().toStdString(); }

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
        conductor.addEvent(juce::MidiMessage::tempoMetaEvent(500000), 0);
        conductor.addEvent(juce::MidiMessage::tempoMetaEvent(1000000), 4 * 480);
        notes.addEvent(juce::MidiMessage::noteOn(1, 60, juce::uint8(100)), 0);
        notes.addEvent(juce::MidiMessage::noteOff(1, 60), 240);
        notes.addEvent(juce::MidiMessage::noteOn(2, 67, juce::uint8(100)), 6 * 480);
        notes.addEvent(juce::MidiMessage::noteOff(2, 67), 6 * 480 + 240);
        file.addTrack(conductor);
        file.addTrack(notes);
        juce::FileOutputStream out(dir.getChildFile(name));
        file.writeTo(out);
        return path(name);
    }

    std::unique_ptr<juce::AudioFormatReader> open(const std::string& file)
    {
        juce::WavAudioFormat wav;
        return std::unique_ptr<juce::AudioFormatReader>(wav.createReaderFor(new juce::FileInputStream(juce::File(file)), true));
    }

    juce::AudioBuffer<float> read(const std::string& file)
    {
        auto reader = open(file);
        juce::AudioBuffer<float> buffer(int(reader->numChannels), int(reader->lengthInSamples));
        reader->read(&buffer, 0, int(reader->lengthInSamples), 0, true, true);
        return buffer;
    }

    bool leftovers() const { return dir.getNumberOfChildFiles(juce::File::findFiles, "*.partial") > 0; }
};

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
    const std::vector<std::pair<std::vector<std::string>, int>> cases = {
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
    };
    for (const auto& [args, code] : cases)
    {
        auto all = args;
        all.push_back("-o");
        all.push_back(path("out.wav"));
        const Result r = run(all);
        EXPECT_EQ(r.code, code) << args[0];
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.rfind("zarvo-render: ", 0), 0u) << r.err;
        EXPECT_FALSE(juce::File(path("out.wav")).exists()) << args[0];
    }

    const Result unwritable = run({ "-o", path("no/such/dir/out.wav") });
    EXPECT_EQ(unwritable.code, 1);
    EXPECT_NE(unwritable.err.find("cannot write"), std::string::npos);
    EXPECT_FALSE(leftovers());
}

TEST_F(RenderTool, ListsPresetsAndParameters)
{
    const Result presets = run({ "--list-presets" });
    EXPECT_EQ(presets.code, 0);
    EXPECT_EQ(std::count(presets.out.begin(), presets.out.end(), '\n'), 35);
    EXPECT_NE(presets.out.find("10\tZarvo Lead\tLead"), std::string::npos);
    const Result params = run({ "--list-params" });
    EXPECT_EQ(std::count(params.out.begin(), params.out.end(), '\n'), 64);
    EXPECT_NE(params.out.find("cutoff\tFILTER Cutoff\t20 .. 20000\t6.00 kHz"), std::string::npos);
}

TEST_F(RenderTool, MidiFileTracksMergeAndTheTempoMapIsHonoured)
{
    const Result r = run({ writeMidi("song.mid"), "-o", path("song.wav"), "--float", "--tail", "1", "--set", "rmix=0",
                           "--set", "chorus=0" });
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("song.wav: "), std::string::npos);
    EXPECT_NE(r.out.find("real time"), std::string::npos);

    const auto audio = read(path("song.wav"));
    // Beat 6 comes 4 beats at 120 (2 s) plus 2 beats at 60 (2 s) in; its
    // half-beat note ends 0.5 s later, then the 1 s tail.
    EXPECT_EQ(audio.getNumSamples(), int(std::ceil((4.0 + 0.5 + 1.0) * 48000.0)));
    EXPECT_LE(firstSoundAfter(audio, 0), 48);
    EXPECT_NEAR(firstSoundAfter(audio, int(1.0 * 48000)), 4 * 48000, 48);
}

TEST_F(RenderTool, FormatsChannelsAndRate)
{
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
}

TEST_F(RenderTool, RendersAreBitIdenticalAndIndependentOfBlockSize)
{
    const std::vector<std::string> common = { "--float", "--tail", "1", "--preset", "Digital Swarm" };
    auto renderWith = [&](const char* name, const char* block) {
        auto args = common;
        args.insert(args.end(), { "-o", path(name), "--block", block });
        EXPECT_EQ(run(args).code, 0);
        return read(path(name));
    };
    const auto reference = renderWith("a.wav", "256");
    const auto again = renderWith("b.wav", "256");
    EXPECT_TRUE(juce::File(path("a.wav")).hasIdenticalContentTo(juce::File(path("b.wav"))));
    for (const char* block : { "32", "4096", "1" })
    {
        const auto other = renderWith("c.wav", block);
        ASSERT_EQ(other.getNumSamples(), reference.getNumSamples());
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_EQ(std::memcmp(other.getReadPointer(ch), reference.getReadPointer(ch), sizeof(float) * size_t(other.getNumSamples())), 0)
                << "block " << block << " channel " << ch;
    }
    EXPECT_GT(reference.getMagnitude(0, reference.getNumSamples()), 0.05f);
}

TEST_F(RenderTool, StateFileAndOverridesSetTheStartingSound)
{
    MivoProcessor source;
    source.setCurrentProgram(17);
    auto* cutoff = source.apvts.getParameter("cutoff");
    cutoff->setValueNotifyingHost(cutoff->convertTo0to1(2500.0f));
    juce::MemoryBlock state;
    source.getStateInformation(state);
    juce::File(path("patch.state")).replaceWithData(state.getData(), state.getSize());

    ASSERT_EQ(run({ "--state", path("patch.state"), "--float", "--tail", "0.5", "-o", path("state.wav") }).code, 0);
    ASSERT_EQ(run({ "--preset", "Wave Pluck", "--set", "cutoff=2500", "--float", "--tail", "0.5", "-o", path("set.wav") }).code, 0);
    EXPECT_TRUE(juce::File(path("state.wav")).hasIdenticalContentTo(juce::File(path("set.wav"))));

    ASSERT_EQ(run({ "--preset", "Wave Pluck", "--float", "--tail", "0.5", "-o", path("plain.wav") }).code, 0);
    EXPECT_FALSE(juce::File(path("plain.wav")).hasIdenticalContentTo(juce::File(path("set.wav"))));
    ASSERT_EQ(run({ "--set", "ftype=HP", "--set", "uni=0", "--tail", "0.2", "-o", path("choice.wav") }).code, 0);
}
