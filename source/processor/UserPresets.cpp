/*
 * Keeps each user preset as one XML file below a root folder and finds that file from a relative
 * path with '/' between its parts. A scan gathers names into a tree, which inOrder flattens into a
 * list; reading a sound starts from the parameter defaults and lays the file's values over them.
 * The calls that change the disk answer with a sentence for the user, and empty text means
 * success. The object holds nothing but the root, so files copied in or removed by hand show up at
 * the next scan.
 */
#include "UserPresets.h"

#include "UserFiles.h"
#include "XmlText.h"

#include <cmath>
#include <cstring>

namespace zarvo
{
namespace
{
const juce::Identifier kPresetType { "ZarvoWavePreset" };
const juce::Identifier kFormatProperty { "format" };
constexpr int kMaxDepth = 8;            // sub-folders below the top one; also ends loops of links
constexpr int kMaxPresets = 20000;      // a scan stops listing there
constexpr int kMaxNameBytes = 200;      // with the extension, well inside a file name's 255 bytes

juce::String quoted(const juce::String& path)
{
    return "\"" + UserPresets::nameOf(path) + "\"";
}

// A path from the menu or a saved session: relative, without empty, "." or
// ".." parts, so that it can only name a file inside the folder.
bool isSafePath(const juce::String& path)
{
    // A leading slash must go because getChildFile takes an absolute path as it stands and would
    // leave the root.
    if (path.isEmpty() || path.startsWithChar('/') || path.containsChar('\\') || path.containsChar('\0'))
        return false;
    // Splitting keeps empty tokens, so "Pads//Choir" and "Pads/" are refused along with
    // "Pads/../../x".
    for (const auto& part : juce::StringArray::fromTokens(path, "/", ""))
        if (part.isEmpty() || part == "." || part == "..")
            return false;
    return true;
}

// Fills `folder` from `dir`, calling itself for each sub-folder. `prefix` is the path so far with
// its final slash, such as "Pads/", and goes in front of each preset's name. `count` is shared by
// the whole walk, so the limit holds for the tree and not for each folder.
void scanInto(UserPresets::Folder& folder, const juce::File& dir, const juce::String& prefix, int depth, int& count)
{
    juce::Array<juce::File> dirs, files;
    for (const auto& entry : juce::RangedDirectoryIterator(dir, false, "*", juce::File::findFilesAndDirectories))
    {
        const auto file = entry.getFile();
        const auto name = file.getFileName();
        if (name.startsWithChar('.'))
            continue;   // hidden, as the scratch file of a save under way is
        if (entry.isDirectory())
            dirs.add(file);
        else if (name.endsWith(UserPresets::kExtension) && name.length() > static_cast<int>(std::strlen(UserPresets::kExtension)))
            files.add(file);
    }
    struct Natural
    {
        // compareNatural compares runs of digits as numbers, so "Bass 2" comes before "Bass 10".
        static int compareElements(const juce::File& a, const juce::File& b) { return a.getFileName().compareNatural(b.getFileName()); }
    };
    Natural order;
    dirs.sort(order);
    files.sort(order);

    // The top folder has depth 0, so folders at depth 8 still list their presets but are not
    // searched further down.
    if (depth < kMaxDepth)
        for (const auto& sub : dirs)
        {
            UserPresets::Folder child;
            child.name = sub.getFileName();
            scanInto(child, sub, prefix + child.name + "/", depth + 1, count);
            // Folders without a preset anywhere below them are left out, which also drops those
            // reached after the count ran out.
            if (!child.folders.empty() || !child.presets.isEmpty())
                folder.folders.push_back(std::move(child));
        }
    for (const auto& file : files)
        if (count++ < kMaxPresets)
            folder.presets.add(prefix + file.getFileNameWithoutExtension());
}

// Must visit sub-folders before the folder's own presets, as scanInto does, or the arrows would
// step in another order than the menu shows.
void appendInOrder(const UserPresets::Folder& folder, juce::StringArray& paths)
{
    for (const auto& sub : folder.folders)
        appendInOrder(sub, paths);
    paths.addArray(folder.presets);
}
} // namespace

const char* const UserPresets::kExtension = ".zwpreset";
const juce::Identifier UserPresets::kSoundType { "ZarvoWave" };

UserPresets::UserPresets(juce::File folder) : root(std::move(folder)) {}

juce::File UserPresets::defaultFolder()
{
    return userDataFolder().getChildFile("Presets");
}

// Without a slash the whole path is the name.
juce::String UserPresets::nameOf(const juce::String& path)
{
    return path.fromLastOccurrenceOf("/", false, false);
}

// Does not check the path itself: ".." would be followed out of the root, so callers test a path
// with isSafePath before they touch the file. The extension is appended, not substituted, so "Bass
// 1.5" becomes "Bass 1.5.zwpreset" and keeps its ".5".
juce::File UserPresets::fileOf(const juce::String& path) const
{
    return root.getChildFile(path + kExtension);
}

juce::String UserPresets::pathBeside(const juce::String& besidePath, const juce::String& name)
{
    const auto folder = besidePath.upToLastOccurrenceOf("/", true, false);
    // The test for a slash is needed because upToLastOccurrenceOf returns the whole text when it
    // finds none. "Pads/Warm Choir" and "Glass" give "Pads/Glass"; "Warm Choir" and "Glass" give
    // "Glass".
    return (besidePath.containsChar('/') ? folder : juce::String()) + name;
}

UserPresets::Folder UserPresets::scan() const
{
    Folder top;
    int count = 0;
    // A root that does not exist yet gives an empty tree, not an error.
    if (root.isDirectory())
        scanInto(top, root, {}, 0, count);
    return top;
}

juce::StringArray UserPresets::inOrder(const Folder& folder)
{
    juce::StringArray paths;
    appendInOrder(folder, paths);
    return paths;
}

UserPresets::Sound UserPresets::read(const juce::String& path) const
{
    if (!isSafePath(path))
        return { {}, "\"" + path + "\" does not name a preset in the presets folder." };
    // readFile words its errors without a subject ("is not a preset..."), so the quoted name is
    // put in front here.
    auto sound = readFile(fileOf(path));
    if (sound.error.isNotEmpty())
        sound.error = quoted(path) + " " + sound.error;
    return sound;
}

// Takes a file from anywhere, not just below the root. The checks run from the cheapest to the
// most detailed and the first failure ends the read; `values` holds the defaults by then, so
// callers must look at `error` to tell a failed read from a real sound.
UserPresets::Sound UserPresets::readFile(const juce::File& file)
{
    Sound sound;
    const ParamInfo* table = paramTable();
    for (int i = 0; i < kNumParams; ++i)
        sound.values[static_cast<size_t>(i)] = table[i].def;

    auto fail = [&sound](const juce::String& why) {
        sound.error = why;
        return sound;
    };
    if (!file.existsAsFile())
        return fail("is no longer there (" + file.getFullPathName() + ").");
    // Checked before loading, so that a huge file is not pulled into memory first.
    if (file.getSize() > kMaxFileBytes)
        return fail("is not a preset: the file is far too large for one.");
    juce::MemoryBlock bytes;
    if (!file.loadFileAsData(bytes))
        return fail("could not be read (" + file.getFullPathName() + ").");

    juce::String why;
    const auto xml = parseXmlSafely(static_cast<const char*>(bytes.getData()), static_cast<int>(bytes.getSize()), &why);
    if (xml == nullptr)
        return fail("is not a preset, or the file is damaged or cut short: " + why + ".");
    if (!xml->hasTagName(kPresetType.toString()))
        return fail("is not a Zarvo Wave preset.");
    // A missing format reads as 0 and is refused below as damaged. A later one, say 2, is tested
    // before the sound element is looked for, since a newer layout should lead to the advice to
    // update and not to a report of damage.
    const int format = xml->getIntAttribute(kFormatProperty.toString(), 0);
    if (format > kFormat)
        return fail("was saved by a later version of Zarvo Wave (preset format " + juce::String(format)
                    + "; this version reads format " + juce::String(kFormat) + "). Update Zarvo Wave to load it.");
    const auto* state = xml->getChildByName(kSoundType.toString());
    if (format < 1 || state == nullptr)
        return fail("is damaged: it holds no sound.");

    for (const auto* param : state->getChildIterator())
    {
        const auto id = param->getStringAttribute("id");
        // A missing value becomes NaN and is skipped, which leaves the parameter's default in
        // place.
        const double value = param->getDoubleAttribute("value", std::nan(""));
        if (!std::isfinite(value))
            continue;
        // An identifier that matches no entry changes nothing. When one appears twice, the last
        // finite value wins.
        for (int i = 0; i < kNumParams; ++i)
            if (id == table[i].id)
                sound.values[static_cast<size_t>(i)] = static_cast<float>(value);
    }
    return sound;
}

// Returns the first problem found. `besidePath` serves only to choose the sub-folder in which the
// name must be free.
juce::String UserPresets::checkNewName(const juce::String& name, const juce::String& besidePath) const
{
    if (name.trim().isEmpty())
        return "A preset needs a name.";
    if (name != name.trim())
        return "A preset's name cannot start or end with a blank.";
    if (name.containsChar('/') || name.containsChar('\\'))
        return "A preset's name cannot hold a slash. To sort presets into folders, make sub-folders in the presets folder "
               "(Show folder) and move the files there.";
    if (name.startsWithChar('.'))
        return "A preset's name cannot start with a dot: its file would be hidden.";
    for (auto p = name.getCharPointer(); !p.isEmpty(); ++p)
        if (*p < 0x20 || *p == 0x7F)
            return "A preset's name cannot hold control characters.";
    // Characters and bytes are limited separately, because a character can take up to four bytes
    // in UTF-8: 60 of those make 240 bytes and are refused although 60 is below 100.
    if (name.length() > kMaxNameLength || static_cast<int>(name.getNumBytesAsUTF8()) > kMaxNameBytes)
        return "That name is too long: at most " + juce::String(kMaxNameLength) + " characters.";
    // exists() is also true for a folder, so a directory with that full name counts as taken too.
    if (fileOf(pathBeside(besidePath, name)).exists())
        return "A preset named \"" + name + "\" already exists there. Choose another name, or load that preset and choose Save.";
    return {};
}

// Replaces a preset already at `path` without asking. For a new preset the name has to go through
// checkNewName first.
juce::String UserPresets::save(const juce::String& path, const juce::ValueTree& sound) const
{
    if (!isSafePath(path))
        return "\"" + path + "\" does not name a preset in the presets folder.";
    const auto file = fileOf(path);
    const auto dir = file.getParentDirectory();
    if (const auto made = dir.createDirectory(); made.failed())
        return "The presets folder " + dir.getFullPathName() + " could not be made: " + made.getErrorMessage();

    juce::XmlElement preset(kPresetType);
    preset.setAttribute(kFormatProperty, kFormat);
    // addChildElement takes ownership of the element, hence the release.
    if (auto state = sound.createXml())
        preset.addChildElement(state.release());
    // Written whole to a hidden scratch file beside it, then renamed over
    // it: a preset is never half written, and no scan lists the scratch.
    const juce::TemporaryFile scratch(file, juce::TemporaryFile::useHiddenFile);
    // The inner block closes the stream before the rename, and the status is read after the flush,
    // so that a write error which shows up only then still counts.
    bool written = false;
    {
        juce::FileOutputStream out(scratch.getFile());
        if (out.openedOk())
        {
            preset.writeTo(out);
            out.flush();
            written = out.getStatus().wasOk();
        }
    }
    if (!written || !scratch.overwriteTargetFileWithTemporary())
        return quoted(path) + " could not be written to " + dir.getFullPathName()
               + (dir.hasWriteAccess() ? juce::String(" (is the disk full?).") : juce::String(": the folder is read-only."));
    return {};
}

// Stays in the preset's own sub-folder. `newPath` is set only on success, so the caller's value
// survives a refusal.
juce::String UserPresets::rename(const juce::String& path, const juce::String& newName, juce::String& newPath) const
{
    if (!isSafePath(path) || !fileOf(path).existsAsFile())
        return quoted(path) + " is no longer there, so it cannot be renamed.";
    // Must come before checkNewName, which would find the preset's own file and call the name
    // taken.
    if (newName == nameOf(path))
    {
        newPath = path;   // renamed to what it is: nothing to do
        return {};
    }
    if (const auto problem = checkNewName(newName, path); problem.isNotEmpty())
        return problem;
    const auto target = pathBeside(path, newName);
    if (!fileOf(path).moveFileTo(fileOf(target)))
        return quoted(path) + " could not be renamed: its folder is read-only.";
    newPath = target;
    return {};
}

juce::String UserPresets::moveToTrash(const juce::String& path) const
{
    const auto file = fileOf(path);
    if (!isSafePath(path) || !file.existsAsFile())
        return quoted(path) + " is no longer there.";

    // The desktop's trash (freedesktop.org): the file goes to files/, and a
    // note of where it came from and when to info/, which file managers read
    // to put it back.
    const auto trash = dataHome().getChildFile("Trash");
    const auto files = trash.getChildFile("files"), info = trash.getChildFile("info");
    if (files.createDirectory().failed() || info.createDirectory().failed())
        return "The trash folder " + trash.getFullPathName() + " could not be made, so " + quoted(path) + " was kept.";

    auto trashed = files.getChildFile(file.getFileName());
    // A name must be free in both folders, since a note can outlive its file. If "Bass.zwpreset"
    // is taken, "Bass 2.zwpreset" is tried next, then "Bass 3.zwpreset".
    for (int n = 2; trashed.exists() || info.getChildFile(trashed.getFileName() + ".trashinfo").exists(); ++n)
        trashed = files.getChildFile(file.getFileNameWithoutExtension() + " " + juce::String(n) + kExtension);
    const auto note = info.getChildFile(trashed.getFileName() + ".trashinfo");
    // The note holds the path percent-encoded, but with its slashes plain: "Pads/Warm Choir" is
    // written as "Pads/Warm%20Choir".
    const auto where = juce::URL::addEscapeChars(file.getFullPathName(), false).replace("%2F", "/");
    const auto when = juce::Time::getCurrentTime().formatted("%Y-%m-%dT%H:%M:%S");
    // The note is written before the file moves, so a preset does not land in the trash without a
    // record of its origin. The last argument replaces JUCE's default CR LF line ends.
    if (!note.replaceWithText("[Trash Info]\nPath=" + where + "\nDeletionDate=" + when + "\n", false, false, "\n"))
        return "The trash folder " + trash.getFullPathName() + " cannot be written, so " + quoted(path) + " was kept.";
    if (!file.moveFileTo(trashed))
    {
        // Takes the note back, or the trash would list a file that never arrived.
        note.deleteFile();
        return quoted(path) + " could not be moved to the trash: its folder is read-only.";
    }
    return {};
}
} // namespace zarvo
