/*
 * Checks how the processor saves its state to a binary block and reads it back. The tests set
 * parameters by id, save a block or build one by hand, sometimes damage it, restore it and compare
 * snapshots of the values and program index. A block with a bad header, root or text must leave
 * the processor as it was, while a readable document with gaps or odd values must end in finite
 * values inside the ranges. The parameter table supplies the ids, order, defaults and limits the
 * checks rely on, and one test compares rendered audio as well.
 */
#include "processor/MivoProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace
{
// Reads the value in the parameter's own units, not the 0 to 1 form. The id must exist, because
// the pointer is used without a check.
float plain(MivoProcessor& proc, const char* id)
{
    return proc.apvts.getRawParameterValue(id)->load();
}

void setPlain(MivoProcessor& proc, const char* id, float value)
{
    auto* parameter = proc.apvts.getParameter(id);
    // The host-facing setter takes a value from 0 to 1, so the plain one is converted first.
    // Reading it back can therefore differ by float rounding.
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

juce::MemoryBlock save(MivoProcessor& proc)
{
    juce::MemoryBlock block;
    proc.getStateInformation(block);
    return block;
}

void restore(MivoProcessor& proc, const juce::MemoryBlock& block)
{
    proc.setStateInformation(block.getData(), int(block.getSize()));
}

// Wraps XML text the way hosts store it: magic, length, text, zero byte.
juce::MemoryBlock wrap(const juce::String& xml)
{
    juce::MemoryBlock block;
    juce::XmlDocument doc(xml);
    // Text that does not parse leaves the block empty, so malformed documents have to go through
    // wrapText instead.
    if (auto element = doc.getDocumentElement())
        juce::AudioProcessor::copyXmlToBinary(*element, block);
    return block;
}

// The same wrapping around text that is never parsed on the way in.
juce::MemoryBlock wrapText(const std::string& text)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out(block, false);
    // The stream writes integers low byte first, so the block starts with 0x56 and ends its magic
    // with 0x21. Magic, length and the closing zero add 9 bytes to the text.
    out.writeInt(0x21324356);
    out.writeInt(int(text.size()));
    out.write(text.data(), text.size());
    out.writeByte(0);
    return block;
}

std::unique_ptr<juce::XmlElement> unwrap(const juce::MemoryBlock& block)
{
    return juce::AudioProcessor::getXmlFromBinary(block.getData(), int(block.getSize()));
}

// Every parameter's plain value and the program index.
std::vector<float> snapshot(MivoProcessor& proc)
{
    std::vector<float> values;
    for (int i = 0; i < zarvo::kNumParams; ++i)
        values.push_back(plain(proc, zarvo::paramTable()[i].id));
    // The program index goes last, after the parameters in table order, so index i below
    // kNumParams still matches row i of the table.
    values.push_back(float(proc.getCurrentProgram()));
    return values;
}

// Values that went through a parameter's normalised range come back within
// float rounding of what was stored.
void expectSameValues(const std::vector<float>& actual, const std::vector<float>& expected)
{
    // Stops this helper on a size mismatch, so the loop cannot index past the end of expected.
    ASSERT_EQ(actual.size(), expected.size());
    // The tolerance grows with the value: about 0.01 for 1000. The small constant keeps it above
    // zero when the expected value is 0.
    for (size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], std::fabs(expected[i]) * 1e-5f + 1e-6f)
            << (i < size_t(zarvo::kNumParams) ? zarvo::paramTable()[i].id : "program");
}
} // namespace

TEST(State, FreshProcessorSavesProgramZeroAndEveryDefault)
{
    MivoProcessor proc;
    const auto block = save(proc);
    const auto* bytes = static_cast<const juce::uint8*>(block.getData());
    // Guards the reads at fixed offsets below and keeps the unsigned size minus 9 from wrapping
    // round.
    ASSERT_GT(block.getSize(), 9u);
    EXPECT_EQ(bytes[0], 0x56);
    EXPECT_EQ(bytes[3], 0x21);
    // The stored length counts the text alone: the block size less 4 bytes of magic, 4 of length
    // and 1 closing zero.
    const auto length = juce::ByteOrder::littleEndianInt(bytes + 4);
    EXPECT_EQ(length, block.getSize() - 9);
    EXPECT_EQ(bytes[block.getSize() - 1], 0);

    const auto xml = unwrap(block);
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "ZarvoWave");
    EXPECT_EQ(xml->getIntAttribute("program", -1), 0);
    EXPECT_EQ(xml->getNumChildElements(), zarvo::kNumParams);
    for (auto* child : xml->getChildIterator())
    {
        EXPECT_EQ(child->getTagName(), "PARAM");
        const int index = zarvo::paramIndex(child->getStringAttribute("id").toRawUTF8());
        // A negative index means an unknown id, so this must hold before the table is indexed.
        ASSERT_GE(index, 0);
        const double def = zarvo::paramTable()[index].def;
        EXPECT_NEAR(child->getDoubleAttribute("value"), def, std::fabs(def) * 1e-6 + 1e-7);
    }

    const auto before = snapshot(proc);
    restore(proc, block);
    EXPECT_EQ(snapshot(proc), before);
}

TEST(State, SaveChangeRestoreReturnsTheSavedValues)
{
    MivoProcessor proc;
    setPlain(proc, "cutoff", 1234.0f);
    proc.setCurrentProgram(7);
    // Edited after the program is chosen, so the block must carry the value 3 itself and not just
    // the number 7.
    setPlain(proc, "volume", 3.0f);
    const auto block = save(proc);
    const auto saved = snapshot(proc);

    // Moves both volume and program away from what was saved, so a restore that did nothing would
    // be noticed.
    setPlain(proc, "volume", -20.0f);
    proc.setCurrentProgram(2);
    restore(proc, block);
    expectSameValues(snapshot(proc), saved);
    EXPECT_EQ(proc.getCurrentProgram(), 7);
}

TEST(State, RejectedInputChangesNothing)
{
    MivoProcessor proc;
    setPlain(proc, "cutoff", 777.0f);
    proc.setCurrentProgram(4);
    setPlain(proc, "apos", 0.33f);
    const auto good = save(proc);
    const auto before = snapshot(proc);

    std::vector<std::pair<std::string, juce::MemoryBlock>> cases;
    // Eight bytes hold the magic and the length but no text at all.
    cases.emplace_back("eight bytes", juce::MemoryBlock(good.getData(), 8));
    cases.emplace_back("empty", juce::MemoryBlock());
    auto wrongMagic = good;
    static_cast<char*>(wrongMagic.getData())[0] = 0x55;
    cases.emplace_back("wrong magic", wrongMagic);
    auto zeroLength = good;
    std::memset(static_cast<char*>(zeroLength.getData()) + 4, 0, 4);
    cases.emplace_back("zero length", zeroLength);
    auto negativeLength = good;
    // Byte 7 is the top byte of the length. Setting it to 0x80 turns on the sign bit, which makes
    // the length negative when read as an int.
    static_cast<juce::uint8*>(negativeLength.getData())[7] = 0x80;
    cases.emplace_back("negative length", negativeLength);
    // Well-formed XML with a known id inside, so only the root name gives a reason to refuse it.
    cases.emplace_back("foreign root", wrap("<OtherSynth program=\"9\"><PARAM id=\"cutoff\" value=\"20\"/></OtherSynth>"));
    // These texts need wrapText, since wrap would reduce them to an empty block. In the invalid
    // UTF-8 case the literal is split before the letter a, which would otherwise be read as one
    // more hex digit of the last escape.
    cases.emplace_back("unparsable text", wrapText("<<not xml!!>"));
    // These once froze the host: the framework's parser never returns on them.
    cases.emplace_back("invalid UTF-8", wrapText("<ZarvoWave program=\"5\"><PARAM id=\"cutoff\" value=\"20\"/><PARAM v\xfd\x07\xff\xff\xff" "a/>"));
    cases.emplace_back("instruction inside an element",
                       wrapText("<ZarvoWave program=\"5\"><PARAM id=\"cutoff\" value=\"20\"/>x<?pi?>y</ZarvoWave>"));

    // Truncated copies of a real state: cut in the text, the document no longer parses.
    for (const size_t keep : { size_t(9), size_t(40), good.getSize() / 2, good.getSize() - 12 })
        cases.emplace_back("truncated to " + std::to_string(keep), juce::MemoryBlock(good.getData(), keep));

    // One processor takes all the cases in turn. The comparison is exact, because a refused block
    // must not write even a rounded copy of a value.
    for (const auto& [name, block] : cases)
    {
        restore(proc, block);
        EXPECT_EQ(snapshot(proc), before) << name;
    }
}

TEST(State, RandomlyCorruptedStatesNeverHalfApply)
{
    MivoProcessor source;
    source.setCurrentProgram(12);
    const auto good = save(source);

    // The fixed seed repeats the same damage on each run, so a reported round can be reproduced.
    juce::Random random(4242);
    for (int round = 0; round < 300; ++round)
    {
        auto damaged = good;
        auto* bytes = static_cast<juce::uint8*>(damaged.getData());
        // One to eight writes. Two may hit the same byte, or write the value already there, so the
        // damage can be smaller than the count.
        const int flips = 1 + random.nextInt(8);
        for (int f = 0; f < flips; ++f)
            bytes[random.nextInt(int(damaged.getSize()))] = juce::uint8(random.nextInt(256));

        MivoProcessor proc;
        // Differs from the source's program 12, so an applied state can be told from a refused
        // one.
        proc.setCurrentProgram(3);
        const auto before = snapshot(proc);
        restore(proc, damaged);
        const auto after = snapshot(proc);
        // Either the whole state was refused, or what was restored is a
        // complete, in-range set of values.
        if (after == before)
            continue;
        // Covers the parameters only. The program index at the end of the snapshot is left out, as
        // a restore may keep a number beyond the list.
        for (int i = 0; i < zarvo::kNumParams; ++i)
        {
            const auto& row = zarvo::paramTable()[i];
            ASSERT_TRUE(std::isfinite(after[size_t(i)])) << row.id << " round " << round;
            ASSERT_GE(after[size_t(i)], row.min) << row.id;
            ASSERT_LE(after[size_t(i)], row.max) << row.id;
        }
    }
}

TEST(State, StoredLengthBeyondTheDataUsesTheBytesPresent)
{
    MivoProcessor source;
    setPlain(source, "cutoff", 500.0f);
    auto block = save(source);
    // Low byte first this is 0x7FFFFFF0, or 2147483632: positive as an int, unlike the negative
    // length case, yet far more than the block holds. The text itself is whole, which sets this
    // apart from the truncated copies.
    const juce::uint8 huge[4] = { 0xF0, 0xFF, 0xFF, 0x7F };
    block.copyFrom(huge, 4, 4);

    MivoProcessor proc;
    restore(proc, block);
    EXPECT_NEAR(plain(proc, "cutoff"), 500.0f, 0.05f);
}

TEST(State, DocumentsAreReadLeniently)
{
    struct Case
    {
        const char* name;
        const char* xml;
        int program;
        float cutoff;   // 1000 is the value before the restore
        float volume;   // -10 before
    };
    // An absent child keeps the current value (cutoff stays 1000), but a child without a value
    // resets to the default (cutoff 6000). A missing program reads as 0, a volume of 40 is clamped
    // to 12, and children are matched by id, whatever their tag.
    const Case cases[] = {
        { "lower-case root", "<zarvowave program=\"2\"><PARAM id=\"cutoff\" value=\"440\"/></zarvowave>", 2, 440.0f, -10.0f },
        { "no program", "<ZarvoWave><PARAM id=\"volume\" value=\"-3\"/></ZarvoWave>", 0, 1000.0f, -3.0f },
        { "program only", "<ZarvoWave program=\"7\"/>", 7, 1000.0f, -10.0f },
        { "no cutoff child", "<ZarvoWave program=\"1\"><PARAM id=\"volume\" value=\"0\"/></ZarvoWave>", 1, 1000.0f, 0.0f },
        { "child without value", "<ZarvoWave><PARAM id=\"cutoff\"/></ZarvoWave>", 0, 6000.0f, -10.0f },
        { "value beyond range", "<ZarvoWave><PARAM id=\"volume\" value=\"40\"/></ZarvoWave>", 0, 1000.0f, 12.0f },
        { "other tag, known id", "<ZarvoWave><KNOB id=\"volume\" value=\"-1\"/></ZarvoWave>", 0, 1000.0f, -1.0f },
        { "program out of list", "<ZarvoWave program=\"99\"/>", 99, 1000.0f, -10.0f },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        MivoProcessor proc;
        setPlain(proc, "cutoff", 1000.0f);
        setPlain(proc, "volume", -10.0f);
        restore(proc, wrap(c.xml));
        EXPECT_EQ(proc.getCurrentProgram(), c.program);
        EXPECT_NEAR(plain(proc, "cutoff"), c.cutoff, 0.05f);
        EXPECT_NEAR(plain(proc, "volume"), c.volume, 1e-4f);
        EXPECT_NEAR(plain(proc, "rdecay"), 3.0f, 1e-5f);   // never mentioned: unchanged
        // Names exist for indices 0 to 34. Program 99 is kept as the current index, and asking for
        // its name must give an empty string.
        EXPECT_EQ(proc.getProgramName(proc.getCurrentProgram()).isEmpty(), c.program >= 35);
    }
}

TEST(State, UnknownChildrenAndRootSpellingSurviveTheNextSave)
{
    MivoProcessor proc;
    restore(proc, wrap("<zarvowave program=\"3\"><PARAM id=\"future\" value=\"1\"/><PARAM value=\"2\"/></zarvowave>"));
    const auto xml = unwrap(save(proc));
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "zarvowave");
    EXPECT_EQ(xml->getIntAttribute("program"), 3);
    int unknown = 0, known = 0;
    for (auto* child : xml->getChildIterator())
    {
        // The unknown id is counted apart, to show that the save carries it along beside the real
        // parameters.
        if (child->getStringAttribute("id") == "future") ++unknown;
        else if (zarvo::paramIndex(child->getStringAttribute("id").toRawUTF8()) >= 0) ++known;
    }
    EXPECT_EQ(unknown, 1);
    // The restored document named no known parameter, so the save has to add a child for each of
    // them.
    EXPECT_EQ(known, zarvo::kNumParams);
}

TEST(State, StateMovesToASecondProcessorAndBothRenderTheSame)
{
    MivoProcessor first;
    first.setCurrentProgram(20);
    setPlain(first, "reso", 0.7f);
    const auto block = save(first);

    MivoProcessor second;
    restore(second, block);
    expectSameValues(snapshot(second), snapshot(first));

    const int n = 512;
    juce::AudioBuffer<float> a(2, n), bufferB(2, n);
    // Both are prepared after their state is in place and with the same settings, so they start
    // rendering from equal conditions.
    for (auto* proc : { &first, &second })
        proc->prepareToPlay(48000.0, n);
    for (int b = 0; b < 20; ++b)
    {
        // Each processor gets its own MIDI buffer, since processBlock takes it by reference and
        // may change it. The chord starts at sample 17 of the first block, not on its edge.
        juce::MidiBuffer m1, m2;
        if (b == 0)
            for (const int note : { 48, 55, 64 })
            {
                m1.addEvent(juce::MidiMessage::noteOn(1, note, juce::uint8(100)), 17);
                m2.addEvent(juce::MidiMessage::noteOn(1, note, juce::uint8(100)), 17);
            }
        first.processBlock(a, m1);
        second.processBlock(bufferB, m2);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(a.getSample(ch, i), bufferB.getSample(ch, i)) << b;
    }
    // Looks at the last block rendered, so that two silent outputs cannot pass as a match.
    EXPECT_GT(a.getMagnitude(0, 0, n), 0.01f);
}

TEST(State, NonNumericValuesNeverReachTheParameters)
{
    // Not-a-number and infinities count as a missing value (the default);
    // other text reads as the framework reads it, clamped into the range.
    for (const char* text : { "nan", "NaN", "inf", "-inf", "1e999", "-1e999", "abc", "" })
    {
        SCOPED_TRACE(text);
        MivoProcessor proc;
        restore(proc, wrap(juce::String("<ZarvoWave><PARAM id=\"cutoff\" value=\"") + text + "\"/></ZarvoWave>"));
        const float v = plain(proc, "cutoff");
        // Only texts spelled with nan or inf are held to the default here. The others, 1e999
        // included, just have to end up finite and between 20 and 20000.
        if (juce::String(text).containsIgnoreCase("nan") || juce::String(text).containsIgnoreCase("inf"))
        {
            EXPECT_NEAR(v, 6000.0f, 0.01f);
        }
        EXPECT_TRUE(std::isfinite(v));
        EXPECT_GE(v, 20.0f);
        EXPECT_LE(v, 20000.0f);
    }
}

TEST(State, DeclarationAndCommentsStillRestore)
{
    MivoProcessor proc;
    // Uses wrapText because wrap parses and rewrites the document, which would lose the leading
    // spaces and the original prolog. Here the declaration and comment stand before the root,
    // unlike the refused instruction inside an element.
    restore(proc, wrapText("  <?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- saved -->"
                           "<ZarvoWave program=\"4\"><PARAM id=\"volume\" value=\"-2\"/></ZarvoWave>"));
    EXPECT_EQ(proc.getCurrentProgram(), 4);
    EXPECT_NEAR(plain(proc, "volume"), -2.0f, 1e-4f);
}

TEST(State, InputsThatOnceHungTheParserAreRefusedQuickly)
{
    const juce::File dir(ZARVO_STATE_REGRESSIONS);
    const auto files = dir.findChildFiles(juce::File::findFiles, false);
    // Without this an empty or missing folder would pass, as the loop would have nothing to run
    // on.
    ASSERT_FALSE(files.isEmpty());
    for (const auto& file : files)
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE(file.loadFileAsData(bytes));
        MivoProcessor proc;
        proc.setCurrentProgram(6);
        const auto before = snapshot(proc);
        // The file's bytes go in as they are, so each file must hold a whole block with its
        // header, not bare XML.
        restore(proc, bytes);
        EXPECT_EQ(snapshot(proc), before) << file.getFileName();
    }
}
