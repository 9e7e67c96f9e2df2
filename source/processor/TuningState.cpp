/*
 * Holds the current tuning as one pitch per key, together with the scale and mapping texts and
 * names it came from. A loaded file or a restored tree is checked in full, then stored and
 * announced through a change counter; update() compares that counter with the last one it took and
 * passes the table to the engine. MIDI tuning messages take a shorter path: they retune the engine
 * at once and write the same table, so that saving includes them. The pitches are atomics, written
 * and read one by one.
 */
#include "TuningState.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace
{
constexpr juce::int64 kMaxFileBytes = 1 << 20;   // Scala files are a few kilobytes; anything this big is not one
constexpr float kFarthestPitch = 1000.0f;        // semitones from the note scale's 0 a saved table may hold
// These names are the saved format: renaming one makes fromTree() miss that property in states
// already saved.
const juce::Identifier kName { "name" }, kMappingName { "mappingName" }, kScale { "scale" }, kMapping { "mapping" },
    kPitches { "pitches" }, kByMidi { "midi" };

// Stands in when no scale text is loaded. The steps are 100, 200 and so on to 1200 cents; as in a
// Scala file, the starting note is implied and the last step is the octave at which the scale
// repeats.
zarvo::Scale twelveEqualTones()
{
    zarvo::Scale scale;
    scale.description = "12-TET";
    for (int k = 1; k <= 12; ++k)
        scale.cents.push_back(100.0 * k);
    return scale;
}

// A file's text, or why it cannot be read.
juce::String readText(const juce::File& file, juce::String& text)
{
    if (!file.existsAsFile())
        return "There is no file \"" + file.getFullPathName() + "\".";
    if (file.getSize() > kMaxFileBytes)
        return "\"" + file.getFileName() + "\" is too large to be a Scala file.";
    juce::MemoryBlock bytes;
    if (!file.loadFileAsData(bytes))
        return "\"" + file.getFileName() + "\" cannot be read.";
    text = bytes.toString();
    return {};
}
} // namespace

const juce::Identifier TuningState::kTreeType { "TUNING" };

TuningState::TuningState()
{
    const auto table = zarvo::equalTemperament();
    for (size_t n = 0; n < pitches.size(); ++n)
        pitches[n].store(table[n]);
}

juce::String TuningState::loadScale(const juce::File& file)
{
    juce::String text;
    if (auto error = readText(file, text); error.isNotEmpty())
        return error;
    return useScale(text, file.getFileNameWithoutExtension());
}

juce::String TuningState::loadMapping(const juce::File& file)
{
    juce::String text;
    if (auto error = readText(file, text); error.isNotEmpty())
        return error;
    return useMapping(text, file.getFileNameWithoutExtension());
}

juce::String TuningState::useScale(const juce::String& text, const juce::String& name)
{
    return use(text, mappingText, name, mappingName);
}

juce::String TuningState::useMapping(const juce::String& text, const juce::String& name)
{
    return use(scaleText, text, scaleName, name);
}

// Both texts are read and combined before any member changes, so a failure returns its message and
// leaves the old tuning whole. An empty text means the default scale or mapping, and an empty
// result means success.
juce::String TuningState::use(const juce::String& newScaleText, const juce::String& newMappingText,
                              const juce::String& newScaleName, const juce::String& newMappingName)
{
    std::string error;
    std::optional<zarvo::Scale> scale = twelveEqualTones();
    if (newScaleText.isNotEmpty() && !(scale = zarvo::readScale(newScaleText.toStdString(), error)))
        return "The scale \"" + newScaleName + "\" cannot be used: " + juce::String(error) + ".";
    std::optional<zarvo::KeyboardMapping> mapping = zarvo::KeyboardMapping {};
    if (newMappingText.isNotEmpty() && !(mapping = zarvo::readMapping(newMappingText.toStdString(), error)))
        return "The keyboard mapping \"" + newMappingName + "\" cannot be used: " + juce::String(error) + ".";
    const auto table = zarvo::tunePitches(*scale, *mapping, error);
    if (!table)
        return "The scale \"" + (newScaleText.isEmpty() ? juce::String("12-TET") : newScaleName) + "\" and the mapping \""
               + newMappingName + "\" do not fit together: " + juce::String(error) + ".";
    scaleText = newScaleText;
    mappingText = newMappingText;
    scaleName = newScaleText.isEmpty() ? juce::String() : newScaleName;
    mappingName = newMappingText.isEmpty() ? juce::String() : newMappingName;
    publish(*table);
    return {};
}

void TuningState::reset()
{
    scaleText = mappingText = scaleName = mappingName = {};
    publish(zarvo::equalTemperament());
}

// The counter is raised last, with release order: an update() that sees the new count with acquire
// also sees the pitches stored before it. Raised earlier, it could let update() take a
// half-written table and count it as done.
void TuningState::publish(const zarvo::NotePitches& table)
{
    for (size_t n = 0; n < pitches.size(); ++n)
        pitches[n].store(table[n], std::memory_order_relaxed);
    retunedByMidi.store(false);
    changes.fetch_add(1, std::memory_order_release);
}

juce::String TuningState::describe() const
{
    juce::String text = scaleName.isEmpty() && mappingName.isEmpty() ? juce::String("12-TET")
                        : scaleName.isEmpty()                         ? "12-TET / " + mappingName
                        : mappingName.isEmpty()                       ? scaleName
                                                                      : scaleName + " / " + mappingName;
    if (retunedByMidi.load())
        text << " (retuned by MIDI)";
    return text;
}

bool TuningState::isEqualTemperament() const
{
    for (size_t n = 0; n < pitches.size(); ++n)
        if (!(pitches[n].load(std::memory_order_relaxed) == static_cast<float>(n)))
            return false;
    return true;
}

// An untouched tuning gives an invalid tree, which fromTree() turns back into reset(). Equal
// pitches alone are not enough to skip saving, since a loaded text would be lost.
juce::ValueTree TuningState::toTree() const
{
    if (isEqualTemperament() && scaleText.isEmpty() && mappingText.isEmpty())
        return {};
    juce::String table;
    for (size_t n = 0; n < pitches.size(); ++n)
    {
        const float pitch = pitches[n].load(std::memory_order_relaxed);
        char digits[32];
        const auto written = std::to_chars(digits, digits + sizeof digits, pitch);   // the shortest text that reads back exactly
        if (n > 0)
            table << " ";
        // A NaN pitch is written as "x", the one word fromTree() reads back as NaN; its range
        // check would refuse a parsed "nan".
        table << (std::isnan(pitch) ? juce::String("x") : juce::String(digits, static_cast<size_t>(written.ptr - digits)));
    }
    juce::ValueTree tree(kTreeType);
    tree.setProperty(kName, scaleName, nullptr);
    tree.setProperty(kMappingName, mappingName, nullptr);
    tree.setProperty(kScale, scaleText, nullptr);
    tree.setProperty(kMapping, mappingText, nullptr);
    tree.setProperty(kPitches, table, nullptr);
    if (retunedByMidi.load())
        tree.setProperty(kByMidi, 1, nullptr);
    return tree;
}

void TuningState::fromTree(const juce::ValueTree& tree)
{
    if (!tree.isValid())
    {
        reset();
        return;
    }
    // The saved table is the tuning, MIDI's retuning included; the files
    // come back too, for a mapping or scale loaded later to join.
    zarvo::NotePitches table {};
    const auto words = juce::StringArray::fromTokens(tree.getProperty(kPitches).toString(), " ", "");
    bool whole = words.size() == static_cast<int>(table.size());
    for (int n = 0; whole && n < words.size(); ++n)
    {
        const auto word = words[n].toStdString();
        float pitch = std::numeric_limits<float>::quiet_NaN();
        if (word != "x")
        {
            const auto read = std::from_chars(word.data(), word.data() + word.size(), pitch);
            // The end pointer must reach the end of the word, so "60abc" is refused although it
            // starts with a number. One bad word rejects the whole table.
            whole = read.ec == std::errc() && read.ptr == word.data() + word.size() && std::fabs(pitch) <= kFarthestPitch;
        }
        table[static_cast<size_t>(n)] = pitch;
    }
    const auto savedScale = tree.getProperty(kScale).toString(), savedMapping = tree.getProperty(kMapping).toString();
    const auto savedScaleName = tree.getProperty(kName).toString(), savedMappingName = tree.getProperty(kMappingName).toString();
    if (!whole)
    {
        // A damaged table: the files it came from, else twelve equal tones.
        if (use(savedScale, savedMapping, savedScaleName, savedMappingName).isNotEmpty())
            reset();
        return;
    }
    scaleText = savedScale;
    mappingText = savedMapping;
    scaleName = savedScaleName;
    mappingName = savedMappingName;
    publish(table);
    // Must follow publish(), which clears this flag.
    retunedByMidi.store(static_cast<int>(tree.getProperty(kByMidi, 0)) != 0);
}

void TuningState::update(zarvo::Engine& engine) noexcept
{
    const unsigned now = changes.load(std::memory_order_acquire);
    if (now == taken)
        return;
    // Taken before the pitches are read: if another publish() lands during the loop, the counter
    // differs again and the next call repeats the pass.
    taken = now;
    for (size_t n = 0; n < pitches.size(); ++n)
        engine.retune(static_cast<int>(n), pitches[n].load(std::memory_order_relaxed));
}

// MIDI Tuning Standard: the single-note tuning changes (real time, and with a
// bank in real or non-real time) and the bulk tuning dump. The tuning
// program and bank they name are not kept apart: every message retunes the
// keys that sound and will sound.
void TuningState::systemExclusive(const juce::uint8* data, int size, zarvo::Engine& engine) noexcept
{
    constexpr int kNonRealTime = 0x7E, kRealTime = 0x7F, kTuning = 0x08;
    constexpr int kBulkDump = 0x01, kNoteChange = 0x02, kNoteChangeWithBank = 0x07;
    constexpr int kDumpName = 16, kDumpKeys = 128;
    if (size < 6 || data[0] != 0xF0 || data[size - 1] != 0xF7 || data[3] != kTuning)
        return;
    const int kind = data[1], form = data[4];
    const auto retune = [&](int key, const juce::uint8* frequency) {
        if (const auto pitch = zarvo::tuningStandardPitch(frequency[0], frequency[1], frequency[2]))
        {
            // The mask keeps the key within 0 to 127. The counter stays as it is because the
            // engine already has this pitch.
            engine.retune(key & 0x7F, *pitch);
            pitches[static_cast<size_t>(key & 0x7F)].store(*pitch, std::memory_order_relaxed);
            retunedByMidi.store(true, std::memory_order_relaxed);
        }
    };
    int first = 0;   // the first byte of the key list
    if (kind == kRealTime && form == kNoteChange)
        first = 7;
    else if ((kind == kRealTime || kind == kNonRealTime) && form == kNoteChangeWithBank)
        first = 8;
    else if (kind == kNonRealTime && form == kBulkDump)
    {
        // The 16-byte name starts at byte 6, so the keys start at 22, three bytes each. With the
        // end byte, a dump needs at least 22 + 384 + 1 = 407 bytes.
        const int keys = 6 + kDumpName;
        if (size < keys + 3 * kDumpKeys + 1)
            return;
        for (int key = 0; key < kDumpKeys; ++key)
            retune(key, data + keys + 3 * key);
        return;
    }
    else
        return;
    // Makes sure the count byte just before the list exists before it is read.
    if (size <= first)
        return;
    const int count = data[first - 1];
    // Each change takes four bytes, the key and three of frequency. With first 7 and two changes
    // the list ends before byte 15, so a 16-byte message just fits with its end byte.
    if (first + 4 * count > size - 1)
        return;   // cut short
    for (int i = 0; i < count; ++i)
        retune(data[first + 4 * i], data + first + 4 * i + 1);
}
