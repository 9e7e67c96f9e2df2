/*
 * User presets are saved, loaded, listed, renamed and trashed through a real processor and real
 * files, and the results are read back from the parameters, the XML or the disk. The fixture works
 * in the default preset folder, which depends on XDG_DATA_HOME, and deletes its contents before
 * and after each test. Operations that can be refused return the problem as text, which the tests
 * search for the expected reason. Several tests also follow the loaded preset's name and edited
 * mark through saved state and undo, since these must agree with the values.
 */
#include "processor/MivoProcessor.h"
#include "processor/UserFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

namespace
{
struct UserPresetsTest : ::testing::Test
{
    // Members are initialised in the order they are declared, so the folder is emptied before the
    // processor is built and can look into it. Moving this below proc would let old presets be
    // seen.
    const bool emptied = zarvo::UserPresets::defaultFolder().deleteRecursively();
    MivoProcessor proc;
    const juce::File folder = proc.userPresets.folder();

    // The destructor's body runs before the members are destroyed, so folder is still valid here.
    ~UserPresetsTest() override { folder.deleteRecursively(); }

    // Values are in the parameter's own units, such as 2500 for cutoff, not in the 0 to 1 range
    // that the host uses.
    float plain(const char* id) { return proc.apvts.getRawParameterValue(id)->load(); }
    void setPlain(const char* id, float value)
    {
        // The value goes in normalised and with a notification, the way a host or control changes
        // it, so the processor can notice an edit.
        auto* p = proc.apvts.getParameter(id);
        p->setValueNotifyingHost(p->convertTo0to1(value));
    }
    // The values come in the order of the parameter table, so two snapshots can be compared with
    // == and any difference at all shows.
    std::vector<float> values()
    {
        std::vector<float> v;
        for (int i = 0; i < zarvo::kNumParams; ++i)
            v.push_back(plain(zarvo::paramTable()[i].id));
        return v;
    }
    // This writes straight to disk, past the checks of a normal save, so that damaged and oddly
    // named files can be set up.
    juce::File write(const juce::String& path, const juce::MemoryBlock& bytes)
    {
        const auto file = proc.userPresets.fileOf(path);
        file.getParentDirectory().createDirectory();
        // An empty block needs create, because replaceWithData deletes the file when it is given
        // no bytes.
        bytes.isEmpty() ? file.create() : file.replaceWithData(bytes.getData(), bytes.getSize());
        return file;
    }
    juce::File write(const juce::String& path, const juce::String& text)
    {
        return write(path, juce::MemoryBlock(text.toRawUTF8(), text.getNumBytesAsUTF8()));
    }
    juce::MemoryBlock saveState()
    {
        juce::MemoryBlock block;
        proc.getStateInformation(block);
        return block;
    }
};

// Sets an environment variable for one scope.
struct ScopedEnv
{
    const char* name;
    // The old value is copied, since setenv may invalidate the pointer that getenv returned.
    std::string before;
    // This keeps a variable that was unset apart from one that was set but empty, so that the
    // destructor restores the right one.
    bool had;
    ScopedEnv(const char* variable, const char* value) : name(variable), had(std::getenv(variable) != nullptr)
    {
        if (had) before = std::getenv(variable);
        value != nullptr ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~ScopedEnv() { had ? ::setenv(name, before.c_str(), 1) : ::unsetenv(name); }
};
} // namespace

TEST(UserPresetsFolder, FollowsXdgDataHomeOnlyWhenItIsAbsolute)
{
    const auto home = juce::File("~/.local/share/Zarvo Wave/Presets");
    // Only the first row is an absolute path and moves the folder. The others must fall back to
    // the folder under the home directory.
    const struct { const char* value; juce::File expected; } cases[] = {
        { "/srv/data", juce::File("/srv/data/Zarvo Wave/Presets") },
        { "relative/data", home },
        { "", home },
        { nullptr, home },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
        const ScopedEnv env("XDG_DATA_HOME", c.value);
        EXPECT_EQ(zarvo::UserPresets::defaultFolder(), c.expected);
    }
}

TEST_F(UserPresetsTest, APresetRecallsEveryValueAndIsDocumentedXml)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> anywhere(0.0f, 1.0f);
    for (auto* p : proc.getParameters())
        p->setValueNotifyingHost(anywhere(random));
    // The snapshot is read back from the parameters, not taken from the random numbers, because a
    // stepped parameter rounds what it is given.
    const auto saved = values();
    ASSERT_EQ(proc.saveUserPreset("Mine"), "");

    // The file is parsed here without the processor, so the layout itself is checked: an outer
    // element with the format number and, inside it, a sound element with one PARAM for each table
    // entry.
    const auto xml = juce::parseXML(folder.getChildFile("Mine.zwpreset"));
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "ZarvoWavePreset");
    EXPECT_EQ(xml->getIntAttribute("format"), 1);
    const auto* sound = xml->getChildByName("ZarvoWave");
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->getNumChildElements(), zarvo::kNumParams);
    EXPECT_EQ(sound->getChildElement(0)->getTagName(), "PARAM");
    EXPECT_EQ(sound->getChildElement(0)->getStringAttribute("id"), zarvo::paramTable()[0].id);

    // Saved again after a state whose root is spelt otherwise was restored:
    // the file keeps the usual spelling.
    const auto lower = juce::String("<zarvowave program=\"0\"/>");
    juce::MemoryBlock state;
    // setStateInformation takes JUCE's binary wrapping of XML, not bare text, so the hand-written
    // state is wrapped first.
    juce::AudioProcessor::copyXmlToBinary(*juce::parseXML(lower), state);
    proc.setStateInformation(state.getData(), int(state.getSize()));
    ASSERT_EQ(proc.saveUserPreset("Mine"), "");
    EXPECT_NE(juce::parseXML(folder.getChildFile("Mine.zwpreset"))->getChildByName("ZarvoWave"), nullptr);

    // The program moves the values away from the saved ones. Without the check that follows, a
    // load that did nothing could pass.
    proc.setCurrentProgram(5);
    ASSERT_NE(values(), saved);
    ASSERT_EQ(proc.loadUserPreset("Mine"), "");
    // Exact equality means that the numbers written to the file must keep the full precision of a
    // float.
    EXPECT_EQ(values(), saved);   // bit for bit
    EXPECT_EQ(proc.getCurrentProgram(), 5);   // the host's program stays the factory one
    EXPECT_EQ(proc.loadedPreset.name(), "Mine");
    EXPECT_FALSE(proc.loadedPreset.edited());

    // A file that names only some parameters gives the rest their defaults,
    // as a program does; unknown names and values that are no number are passed over.
    write("Sparse", "<ZarvoWavePreset format=\"1\"><ZarvoWave><PARAM id=\"cutoff\" value=\"2500\"/>"
                    "<PARAM id=\"volume\" value=\"nan\"/><PARAM id=\"nosuch\" value=\"1\"/></ZarvoWave></ZarvoWavePreset>");
    ASSERT_EQ(proc.loadUserPreset("Sparse"), "");
    // The load before this one left random values behind, so the defaults below can only come from
    // this load.
    EXPECT_FLOAT_EQ(plain("cutoff"), 2500.0f);
    EXPECT_FLOAT_EQ(plain("volume"), -6.0f);
    EXPECT_FLOAT_EQ(plain("reso"), zarvo::paramTable()[zarvo::paramIndex("reso")].def);
}

TEST_F(UserPresetsTest, BadFilesAreRefusedWithTheirReasonAndChangeNothing)
{
    setPlain("cutoff", 1234.0f);
    ASSERT_EQ(proc.saveUserPreset("Good"), "");
    const auto good = proc.userPresets.fileOf("Good").loadFileAsString();
    // This edit comes after the save, so the current sound differs from the file, and a refused
    // load that still touched the parameters would show.
    setPlain("reso", 0.5f);
    const auto before = values();
    const auto identity = proc.loadedPreset.identity();
    const bool couldUndo = proc.history.canUndo();

    juce::MemoryBlock state;
    proc.getStateInformation(state);
    // 0xC3 opens a two-byte UTF-8 character, but 0x28 is not a continuation byte, so the sequence
    // is invalid.
    const unsigned char badUtf8[] = { '<', 'a', '>', 0xC3, 0x28, '<', '/', 'a', '>' };
    // Most rows are broken in one way each. "Cut" keeps the first half of a good file. "Later"
    // swaps one digit for another, so the length of the good text still fits. "State" holds a
    // host's saved state, which is binary and not a preset file. "Huge" is 2 MiB of zeros.
    const struct { const char* name; juce::MemoryBlock bytes; const char* says; } cases[] = {
        { "Text", juce::MemoryBlock("just words", 10), "is not a preset" },
        { "Empty", juce::MemoryBlock(), "it is empty" },
        { "Other", juce::MemoryBlock("<foo><bar/></foo>", 17), "is not a Zarvo Wave preset" },
        { "Cut", juce::MemoryBlock(good.toRawUTF8(), good.getNumBytesAsUTF8() / 2), "damaged or cut short" },
        { "Later", juce::MemoryBlock(good.replace("format=\"1\"", "format=\"2\"").toRawUTF8(), good.getNumBytesAsUTF8()),
          "saved by a later version of Zarvo Wave (preset format 2; this version reads format 1)" },
        { "Hollow", juce::MemoryBlock("<ZarvoWavePreset format=\"1\"/>", 29), "holds no sound" },
        { "State", state, "is not a preset" },
        { "Mangled", juce::MemoryBlock(badUtf8, sizeof(badUtf8)), "not UTF-8" },
        { "Huge", juce::MemoryBlock(size_t(2 << 20), true), "far too large" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        write(c.name, c.bytes);
        const auto problem = proc.loadUserPreset(c.name);
        EXPECT_TRUE(problem.startsWith("\"" + juce::String(c.name) + "\" ")) << problem;
        EXPECT_TRUE(problem.contains(c.says)) << problem;
        EXPECT_EQ(values(), before);
        // Values alone would not show a preset name that changed although its load was refused, so
        // the identity and the undo history are compared as well.
        EXPECT_TRUE(proc.loadedPreset.identity() == identity);
        EXPECT_EQ(proc.history.canUndo(), couldUndo);
    }
    EXPECT_TRUE(proc.loadUserPreset("Gone").contains("is no longer there"));
    // A path that climbs out of the preset folder is refused as a name, with a different reason
    // from that for a missing file.
    EXPECT_TRUE(proc.loadUserPreset("../outside").contains("does not name a preset"));
    EXPECT_EQ(values(), before);
}

TEST_F(UserPresetsTest, NamesAFileCannotTakeAreRefusedAndNothingIsWritten)
{
    // One real preset is needed for the last row, and it is the only entry that the count below
    // may find.
    ASSERT_EQ(proc.saveUserPreset("Taken"), "");
    const struct { juce::String name; const char* says; } cases[] = {
        { "", "needs a name" },
        { "   ", "needs a name" },
        { " Pad", "blank" },
        { "Pads/Warm", "slash" },
        { "back\\slash", "slash" },
        { ".hidden", "dot" },
        { "tab\there", "control characters" },
        { juce::String::repeatedString("x", 101), "too long" },
        { "Taken", "already exists" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto problem = proc.userPresets.checkNewName(c.name, {});
        EXPECT_TRUE(problem.contains(c.says)) << problem;
    }
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles), 1);
    EXPECT_EQ(proc.userPresets.checkNewName("Warm Pad (2)", {}), "");
    // 100 characters are accepted and 101 were refused above, which pins the limit from both
    // sides.
    EXPECT_EQ(proc.userPresets.checkNewName(juce::String::repeatedString("x", 100), {}), "");
}

TEST_F(UserPresetsTest, TheFolderListsSubFoldersFirstInNaturalOrderAndNothingElse)
{
    // The contents are no valid preset, yet the files must be listed: the scan goes by names and
    // doesn't open them.
    for (const char* path : { "b", "a10", "A2", "Pads/Warm", "Pads/Deep/Low", ".hidden", ".git/inside" })
        write(path, "not read");
    folder.getChildFile("notes.txt").replaceWithText("not a preset");
    folder.getChildFile("Empty").createDirectory();
    // A name like this stands for the temporary file of a save in progress. It has the preset
    // extension, so only its leading dot keeps it out of the list.
    folder.getChildFile(".b_temp1a2b3c4d.zwpreset").replaceWithText("a save under way");

    const auto scan = proc.userPresets.scan();
    // Only Pads counts as a folder: .git is hidden, and Empty holds no presets.
    ASSERT_EQ(scan.folders.size(), 1u);
    EXPECT_EQ(scan.folders[0].name, "Pads");
    // Sub-folders come first at each level, so Deep/Low precedes Warm. Numbers compare by value
    // and case is ignored, so A2 precedes a10, where a plain text sort that ignores case would put
    // a10 first.
    EXPECT_EQ(zarvo::UserPresets::inOrder(scan), juce::StringArray({ "Pads/Deep/Low", "Pads/Warm", "A2", "a10", "b" }));
}

TEST_F(UserPresetsTest, RenameAndDeleteMoveTheFileAndFollowTheLoadedPreset)
{
    ASSERT_EQ(proc.saveUserPreset("Pads/Warm"), "");
    ASSERT_EQ(proc.saveUserPreset("Pads/Cold"), "");
    juce::String moved;
    EXPECT_TRUE(proc.userPresets.rename("Pads/Warm", "Cold", moved).contains("already exists"));
    // Renaming to the present name must not count as a clash with the file itself.
    ASSERT_EQ(proc.userPresets.rename("Pads/Warm", "Warm", moved), "");   // as it is
    EXPECT_EQ(moved, "Pads/Warm");
    ASSERT_EQ(proc.userPresets.rename("Pads/Warm", "Hot", moved), "");
    EXPECT_EQ(moved, "Pads/Hot");   // stays in its sub-folder
    EXPECT_TRUE(proc.userPresets.fileOf("Pads/Hot").existsAsFile());
    EXPECT_FALSE(proc.userPresets.fileOf("Pads/Warm").exists());

    // Into the desktop's trash, with the note a file manager needs to put it back.
    const auto trash = zarvo::userDataFolder().getParentDirectory().getChildFile("Trash");
    // The trash starts out empty so that the file names checked below, Hot and Hot 2, are
    // predictable.
    trash.deleteRecursively();
    ASSERT_EQ(proc.userPresets.moveToTrash("Pads/Hot"), "");
    ASSERT_EQ(proc.saveUserPreset("Pads/Hot"), "");
    ASSERT_EQ(proc.userPresets.moveToTrash("Pads/Hot"), "");   // a second one of that name is kept apart
    EXPECT_FALSE(proc.userPresets.fileOf("Pads/Hot").exists());
    EXPECT_TRUE(trash.getChildFile("files/Hot.zwpreset").existsAsFile());
    EXPECT_TRUE(trash.getChildFile("files/Hot 2.zwpreset").existsAsFile());
    // The note has the name of the trashed file plus .trashinfo, which is how a file manager pairs
    // the two. Its path is absolute and percent-encoded, so the space in the folder name becomes
    // %20 while the slashes stay.
    const auto note = trash.getChildFile("info/Hot.zwpreset.trashinfo").loadFileAsString();
    EXPECT_TRUE(note.startsWith("[Trash Info]\nPath=/")) << note;
    EXPECT_TRUE(note.contains("/Zarvo%20Wave/Presets/Pads/Hot.zwpreset\n")) << note;
    EXPECT_TRUE(note.contains("\nDeletionDate=20")) << note;
    EXPECT_TRUE(proc.userPresets.moveToTrash("Pads/Hot").contains("no longer there"));
    trash.deleteRecursively();
}

TEST_F(UserPresetsTest, TheStateRecallsTheUsersPresetAndItsMark)
{
    // A factory program adds nothing to the state.
    proc.setCurrentProgram(3);
    // The edit makes the factory program count as edited, yet the state carries no presetEdited
    // attribute, because the mark is written only along with a user preset.
    setPlain("cutoff", 900.0f);
    auto xml = juce::AudioProcessor::getXmlFromBinary(saveState().getData(), int(saveState().getSize()));
    EXPECT_FALSE(xml->hasAttribute("preset"));
    EXPECT_FALSE(xml->hasAttribute("presetEdited"));
    EXPECT_TRUE(proc.loadedPreset.edited());

    ASSERT_EQ(proc.saveUserPreset("Pads/Mine"), "");
    // Saving made Pads/Mine the loaded preset and cleared the mark, so this state has the name
    // without the mark. The one taken after the next edit has both.
    auto state = saveState();
    xml = juce::AudioProcessor::getXmlFromBinary(state.getData(), int(state.getSize()));
    EXPECT_EQ(xml->getStringAttribute("preset"), "Pads/Mine");
    EXPECT_FALSE(xml->hasAttribute("presetEdited"));
    EXPECT_EQ(xml->getIntAttribute("program"), 3);
    setPlain("reso", 0.7f);
    const auto edited = saveState();
    xml = juce::AudioProcessor::getXmlFromBinary(edited.getData(), int(edited.getSize()));
    EXPECT_EQ(xml->getStringAttribute("presetEdited"), "1");

    const struct { const juce::MemoryBlock& block; bool mark; } cases[] = { { state, false }, { edited, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.mark);
        // A fresh processor for each state makes sure that the name and the mark come from the
        // state alone. The name is the last part of the path, Mine from Pads/Mine.
        MivoProcessor other;
        other.setStateInformation(c.block.getData(), int(c.block.getSize()));
        EXPECT_TRUE(other.loadedPreset.isUser());
        EXPECT_EQ(other.loadedPreset.name(), "Mine");
        EXPECT_EQ(other.loadedPreset.edited(), c.mark);
        EXPECT_EQ(other.getCurrentProgram(), 3);
    }

    // A state from before there were user presets, or of a factory program,
    // names the program, marked if its values differ from the program's.
    MivoProcessor other;
    other.setStateInformation(state.getData(), int(state.getSize()));
    // Choosing a factory program lets go of the user preset, so the next state names none.
    other.setCurrentProgram(7);
    const auto factory = [&other] {
        juce::MemoryBlock b;
        other.getStateInformation(b);
        return b;
    }();
    EXPECT_FALSE(juce::AudioProcessor::getXmlFromBinary(factory.getData(), int(factory.getSize()))->hasAttribute("preset"));
    MivoProcessor third;
    third.setStateInformation(factory.getData(), int(factory.getSize()));
    EXPECT_FALSE(third.loadedPreset.isUser());
    EXPECT_EQ(third.loadedPreset.name(), "Pulse Sub Bass");
    EXPECT_FALSE(third.loadedPreset.edited());
    {
        auto* p = other.apvts.getParameter("cutoff");
        p->setValueNotifyingHost(p->convertTo0to1(4321.0f));
        juce::MemoryBlock b;
        other.getStateInformation(b);
        third.setStateInformation(b.getData(), int(b.getSize()));
        // This state has no edited attribute, so the mark must come from comparing its cutoff of
        // 4321 with the value of program 7.
        EXPECT_TRUE(third.loadedPreset.edited());
    }
}

TEST_F(UserPresetsTest, LoadingIsOneUndoStepThatPutsBackTheNameToo)
{
    proc.setCurrentProgram(10);
    ASSERT_EQ(proc.saveUserPreset("Lead Copy"), "");
    // The program change goes through the history as a step of its own, so that undoing the load
    // stops at program 2 and not before it.
    proc.history.perform([this] { proc.setCurrentProgram(2); });
    const auto vowel = values();
    ASSERT_EQ(proc.loadUserPreset("Lead Copy"), "");
    EXPECT_EQ(proc.loadedPreset.name(), "Lead Copy");
    ASSERT_TRUE(proc.history.undo());
    // One undo must bring back both the values and the factory name. Restoring only the values
    // would leave Lead Copy shown over the sound of program 2.
    EXPECT_EQ(values(), vowel);
    EXPECT_FALSE(proc.loadedPreset.isUser());
    EXPECT_EQ(proc.loadedPreset.name(), "Vowel Choir");
    EXPECT_FALSE(proc.loadedPreset.edited());
    ASSERT_TRUE(proc.history.redo());
    EXPECT_EQ(proc.loadedPreset.name(), "Lead Copy");
    EXPECT_FALSE(proc.loadedPreset.edited());
}
