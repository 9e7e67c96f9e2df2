// The editor's presets: the menu, the arrows, the header's name, and the
// user's own presets (save, rename, delete, show the folder).

#include "MivoEditor.h"

#include "processor/UserPresets.h"

namespace
{
// The name gets it for display only: presetText() adds it, while the dialogs below start from the
// plain name.
const juce::String kEditedMark { " *" };   // after the preset's name while the sound differs from it

// A folder's presets as items, its sub-folders as sub-menus (ticked on the
// way to the preset loaded).
void addFolder(juce::PopupMenu& menu, const zarvo::UserPresets::Folder& folder, const juce::String& prefix,
               const juce::String& loaded, const std::function<void(const juce::String&)>& load)
{
    // Recursion builds the deepest menus first, and sub-folders come before the presets beside
    // them. An empty folder adds nothing, which ends the recursion.
    for (const auto& sub : folder.folders)
    {
        juce::PopupMenu inside;
        // The slash at the end makes the tick match whole folder names: with "Bass/Deep" loaded,
        // "Bass/" matches, but a neighbour called "Ba" gives "Ba/" and stays unticked.
        const auto subPrefix = prefix + sub.name + "/";
        addFolder(inside, sub, subPrefix, loaded, load);
        menu.addSubMenu(sub.name, inside, true, nullptr, loaded.startsWith(subPrefix));
    }
    // The action holds its own copies of load and path, since it runs long after this call and the
    // scanned folder are gone.
    for (const auto& path : folder.presets)
        menu.addItem(zarvo::UserPresets::nameOf(path), true, path == loaded, [load, path] { load(path); });
}
} // namespace

// The box's own way of opening ends here, so setting onOpen swaps in a menu built at that moment;
// with none set, the framework's list opens as usual.
void MivoEditor::PresetBox::showPopup()
{
    if (onOpen)
        onOpen();
    else
        juce::ComboBox::showPopup();
}

// An edited "Pad" reads "Pad *". An empty name stays empty, without a lone mark.
juce::String MivoEditor::presetText() const
{
    const auto name = synth.loadedPreset.name();
    return name.isNotEmpty() && synth.loadedPreset.edited() ? name + kEditedMark : name;
}

// The arrows and the menu both change factory programs through here, so that each change runs
// inside the history's perform() and the host is then told to refresh its program display.
void MivoEditor::selectProgram(int index)
{
    synth.history.perform([this, index] { synth.setCurrentProgram(index); });
    synth.updateHostDisplay(juce::AudioProcessor::ChangeDetails().withProgramChanged(true));
}

void MivoEditor::stepProgram(int delta)
{
    // The arrows walk the factory programs, then the user's presets in the
    // menu's order, round and round. A preset that cannot be read is passed
    // over, and the first such one is named.
    const int n = synth.getNumPrograms();
    // Scanned at each step, so the order walked is that of the folder now and not of the last menu
    // opened.
    const auto user = zarvo::UserPresets::inOrder(synth.userPresets.scan());
    const int total = n + user.size();
    const int userIndex = user.indexOf(synth.loadedPreset.userPath());
    // Positions 0 to n - 1 are factory programs, n and up the user's presets. A loaded preset that
    // the scan no longer lists has index -1, and the walk then starts from the current program.
    int position = synth.loadedPreset.isUser() && userIndex >= 0 ? n + userIndex : synth.getCurrentProgram();
    juce::String skipped;
    // One try for each position at most, so a folder full of unreadable presets cannot keep the
    // loop going. With nothing to walk, the body and its division by total never run.
    for (int tries = 0; tries < total; ++tries)
    {
        // The remainder of a negative number is negative in C++, hence the second one: with 10
        // positions, stepping back from 0 gives -1, then 9.
        position = ((position + delta) % total + total) % total;
        if (position < n)
        {
            selectProgram(position);
            break;
        }
        const auto problem = loadUserPreset(user[position - n]);
        if (problem.isEmpty())
            break;
        if (skipped.isEmpty())
            skipped = problem;
    }
    // Told after the walk has ended, so that several unreadable presets in a row raise one dialog
    // and not one each.
    if (skipped.isNotEmpty())
        showMessage("Preset passed over", skipped);
}

// Built afresh for each opening: ticks and greyed items show the state at that moment and do not
// follow later changes.
juce::PopupMenu MivoEditor::buildPresetMenu()
{
    juce::PopupMenu menu;
    // First, where a small window's menu never cuts them off.
    menu.addSubMenu("Tuning", buildTuningMenu());
    menu.addSubMenu("MPE", buildMpeMenu());
    menu.addSeparator();
    const auto& loaded = synth.loadedPreset;
    const bool user = loaded.isUser();
    const int program = synth.getCurrentProgram();
    // The factory items are copied from the selector, whose ids are the program index plus one
    // because a menu returns 0 for no choice. The tick is set anew: a user's preset leaves a
    // current program behind it, which must not look chosen.
    for (juce::PopupMenu::MenuItemIterator it(*presetBox.getRootMenu()); it.next();)
    {
        auto item = it.getItem();
        item.isTicked = !user && item.itemID == program + 1;
        menu.addItem(item);
    }

    // The actions run after this function has returned, perhaps after the editor has closed, so
    // each one checks this pointer before it touches the editor.
    juce::Component::SafePointer<MivoEditor> self(this);
    // Loading, saving and deleting all return a text that is empty on success, so a result can be
    // passed here unchecked and only a failure opens a dialog.
    auto report = [self](const juce::String& title, const juce::String& problem) {
        if (self != nullptr && problem.isNotEmpty())
            self->showMessage(title, problem);
    };
    menu.addSectionHeader("User");
    const auto folder = synth.userPresets.scan();
    if (folder.folders.empty() && folder.presets.isEmpty())
        menu.addItem("None yet: \"Save as...\" keeps the sound", false, false, nullptr);
    addFolder(menu, folder, {}, loaded.userPath(), [self, report](const juce::String& path) {
        if (self != nullptr)
            report("Preset not loaded", self->loadUserPreset(path));
    });

    menu.addSeparator();
    // Greyed for a factory program, which has no file to write to; saveUserPreset() refuses that
    // case as well.
    menu.addItem("Save", user, false, [self, report] {
        if (self != nullptr)
            report("Preset not saved", self->saveUserPreset());
    });
    // The inner function hands its problem back rather than reporting it, because askForName()
    // shows it and then asks again.
    menu.addItem("Save as...", [self] {
        if (self != nullptr)
            self->askForName("Save preset", self->synth.loadedPreset.name(), "Save",
                             [self](const juce::String& name) { return self != nullptr ? self->saveUserPresetAs(name) : juce::String(); });
    });
    menu.addItem("Rename...", user, false, [self] {
        if (self != nullptr)
            self->askForName("Rename preset", self->synth.loadedPreset.name(), "Rename",
                             [self](const juce::String& name) { return self != nullptr ? self->renameUserPreset(name) : juce::String(); });
    });
    menu.addItem("Delete...", user, false, [self, report] {
        if (self == nullptr)
            return;
        Dialog::Options ask;
        ask.title = "Delete preset";
        ask.message = "Move \"" + self->synth.loadedPreset.name() + "\" to the trash?";
        ask.button = "Delete";
        ask.cancelButton = "Cancel";
        // The answer arrives in a later call, so the editor is checked once more. Nothing is moved
        // unless the button itself was chosen.
        self->showDialog(ask, [self, report](bool chosen, const juce::String&) {
            if (chosen && self != nullptr)
                report("Preset not deleted", self->deleteUserPreset());
        });
    });
    menu.addItem("Show folder", [self] {
        if (self != nullptr)
            self->showPresetFolder();
    });
    return menu;
}

// A scale and a keyboard mapping load separately, each through chooseTuningFile(). The first item
// only states the tuning in use and cannot be chosen.
juce::PopupMenu MivoEditor::buildTuningMenu()
{
    juce::PopupMenu menu;
    juce::Component::SafePointer<MivoEditor> self(this);
    const auto now = synth.tuning.describe();
    menu.addItem("Tuned to " + now, false, false, nullptr);
    menu.addItem("Load scale (.scl)...", [self] {
        if (self != nullptr)
            self->chooseTuningFile(true);
    });
    menu.addItem("Load keyboard mapping (.kbm)...", [self] {
        if (self != nullptr)
            self->chooseTuningFile(false);
    });
    // Greyed by comparing the description's text, so a change to the wording that describe()
    // returns must be made here too.
    menu.addItem("Reset to 12-TET", now != "12-TET", false, [self] {
        if (self != nullptr)
            self->synth.tuning.reset();
    });
    return menu;
}

juce::PopupMenu MivoEditor::buildMpeMenu()
{
    juce::PopupMenu menu;
    juce::Component::SafePointer<MivoEditor> self(this);
    auto& mpe = synth.mpe;
    const bool on = mpe.enabled.load();
    // The action sets the opposite of what the menu showed, not of the state at the click: a menu
    // opened with MPE off turns it on, even if something else did so meanwhile.
    menu.addItem("Play MPE", true, on, [self, on] {
        if (self != nullptr)
            self->synth.mpe.setEnabled(!on);
    });
    if (on)
    {
        // Gives "Lower zone: 1 channel" or "Upper zone: 7 channels". A zone without members is
        // left out.
        const auto zone = [](const char* name, int members) {
            return juce::String(name) + (members == 1 ? " zone: 1 channel" : " zone: " + juce::String(members) + " channels");
        };
        if (const int lower = mpe.lowerMembers.load(); lower > 0)
            menu.addItem(zone("Lower", lower), false, false, nullptr);
        if (const int upper = mpe.upperMembers.load(); upper > 0)
            menu.addItem(zone("Upper", upper), false, false, nullptr);
    }
    // The items keep a reference to the setting inside the synth, used only while the editor
    // exists, so the synth must outlive its editor. What is stored is the index into
    // targetNames(), so reordering those names changes the meaning of stored values.
    const auto targets = [self](std::atomic<int>& setting) {
        juce::PopupMenu choices;
        const auto& names = MpeZones::targetNames();
        for (int i = 0; i < names.size(); ++i)
            choices.addItem(names[i], true, setting.load() == i, [self, &setting, i] {
                if (self != nullptr)
                    setting.store(i);
            });
        return choices;
    };
    menu.addSubMenu("Pressure moves", targets(mpe.pressureTo));
    menu.addSubMenu("Slide moves", targets(mpe.slideTo));
    return menu;
}

void MivoEditor::chooseTuningFile(bool scale)
{
    // The folder last used may have been removed since, or none may have been set yet.
    if (!tuningFolder.isDirectory())
        tuningFolder = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    // Held as a member because launchAsync() returns at once, and destroying the chooser would end
    // the dialog.
    tuningChooser = std::make_unique<juce::FileChooser>(scale ? "Load a Scala scale" : "Load a Scala keyboard mapping", tuningFolder,
                                                        scale ? "*.scl" : "*.kbm");
    juce::Component::SafePointer<MivoEditor> self(this);
    tuningChooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                               [self, scale](const juce::FileChooser& chooser) {
                                   const auto file = chooser.getResult();
                                   // Cancelling gives an empty file, which is no error and needs
                                   // no message.
                                   if (self == nullptr || file == juce::File())
                                       return;
                                   // Remembered before loading, so that after a bad file the next
                                   // try opens in the same place.
                                   self->tuningFolder = file.getParentDirectory();
                                   if (const auto problem = self->loadTuningFile(file, scale); problem.isNotEmpty())
                                       self->showMessage("Tuning not loaded", problem);
                               });
}

juce::String MivoEditor::loadTuningFile(const juce::File& file, bool scale)
{
    return scale ? synth.tuning.loadScale(file) : synth.tuning.loadMapping(file);
}

void MivoEditor::showPresetMenu()
{
    // The look places the list as it places the selector's own.
    juce::Label fallback;
    // The box's text label is found by type among its children; the empty one stands in if there
    // is none, as the look takes a reference.
    juce::Label* label = &fallback;
    for (auto* child : presetBox.getChildren())
        if (auto* l = dynamic_cast<juce::Label*>(child))
            label = l;
    auto menu = buildPresetMenu();
    menu.setLookAndFeel(&look);
    juce::Component::SafePointer<MivoEditor> self(this);
    // Drawn inside the editor, as a control's menu is: a window of its own
    // would hand keyboard focus back to the editor as it closes, away from
    // the name field a "Save as..." has just opened.
    const auto options = look.getOptionsForComboBoxPopupMenu(presetBox, *label).withParentComponent(this);
    menu.showMenuAsync(options, [self](int result) {
        if (self == nullptr)
            return;
        // The box counts its menu as open from the click until told otherwise, and would not open
        // again without this. It comes before any use of the result, so a dismissed menu resets it
        // too.
        self->presetBox.hidePopup();
        self->presetChosen(result);
    });
}

// Dismissing gives 0, and items with an action of their own give -1; neither may be taken for a
// program. With program 4 loaded and unedited, id 5 does nothing, while id 6 selects program 5.
void MivoEditor::presetChosen(int itemId)
{
    // Choosing the program shown, as it is, changes nothing; chosen while
    // edited, or while a preset of the user's is loaded, it loads afresh.
    if (itemId <= 0)
        return;
    const bool asItIs = itemId == synth.getCurrentProgram() + 1 && !synth.loadedPreset.isUser() && !synth.loadedPreset.edited();
    if (!asItIs)
        selectProgram(itemId - 1);
}

juce::String MivoEditor::loadUserPreset(const juce::String& path)
{
    return synth.loadUserPreset(path);
}

juce::String MivoEditor::saveUserPreset()
{
    const auto path = synth.loadedPreset.userPath();
    if (path.isEmpty())
        return "A factory program cannot be overwritten: \"Save as...\" keeps the sound as a preset of yours.";
    return synth.saveUserPreset(path);
}

// The loaded preset's path goes into both the check and the new path, so the name is judged for
// the same place it is saved to. That path is empty for a factory program.
juce::String MivoEditor::saveUserPresetAs(const juce::String& name)
{
    const auto beside = synth.loadedPreset.userPath();
    if (const auto problem = synth.userPresets.checkNewName(name, beside); problem.isNotEmpty())
        return problem;
    return synth.saveUserPreset(zarvo::UserPresets::pathBeside(beside, name));
}

juce::String MivoEditor::renameUserPreset(const juce::String& newName)
{
    juce::String newPath;
    const auto problem = synth.userPresets.rename(synth.loadedPreset.userPath(), newName, newPath);
    // The loaded preset must follow its file: "Save" writes to userPath(), and would otherwise
    // bring the old name back. On failure newPath is not used.
    if (problem.isEmpty())
        synth.loadedPreset.movedTo(newPath);
    return problem;
}

juce::String MivoEditor::deleteUserPreset()
{
    // The sound stays as it is, under the name it had: "Save" brings the file back.
    return synth.userPresets.moveToTrash(synth.loadedPreset.userPath());
}

void MivoEditor::showPresetFolder()
{
    const auto folder = synth.userPresets.folder();
    // A folder not yet made is created first, so that there is something to show.
    folder.createDirectory();
    // Started with its arguments as they are: no shell reads the folder's
    // name (JUCE's own File::revealToUser hands it to one).
    bool opener = false;
    // Looked for beforehand because start() can report success though the program is missing: the
    // process is forked before running it fails. Relative PATH entries are skipped, as they depend
    // on the host's working directory.
    for (const auto& dir : juce::StringArray::fromTokens(juce::SystemStats::getEnvironmentVariable("PATH", {}), ":", ""))
        opener = opener || (juce::File::isAbsolutePath(dir) && juce::File(dir).getChildFile("xdg-open").existsAsFile());
    folderOpener = std::make_unique<juce::ChildProcess>();
    if (!opener || !folderOpener->start(juce::StringArray { "xdg-open", folder.getFullPathName() }, 0))
        showMessage("Presets folder", "Your presets are in " + folder.getFullPathName() + " (no file manager could be opened).");
}

void MivoEditor::showDialog(const Dialog::Options& options, std::function<void(bool, const juce::String&)> onClose)
{
    if (dialog != nullptr)
    {
        // One dialog at a time: a new one closes the old. Its callback is cleared first, so that
        // replacing it does not count as an answer.
        dialog->onClose = nullptr;
        dialog->close(false);
        retiredDialog = std::move(dialog);
    }
    dialog = std::make_unique<Dialog>(options);
    juce::Component::SafePointer<MivoEditor> self(this);
    dialog->onClose = [self, onClose](bool chosen, const juce::String& text) {
        if (self == nullptr)
            return;
        self->retiredDialog = std::move(self->dialog);   // deleted later, not inside its own click
        // Called once the dialog member is empty, so the callback may open the next dialog itself,
        // as askForName() does through showMessage().
        if (onClose)
            onClose(chosen, text);
    };
    dialog->showIn(body);
}

void MivoEditor::showMessage(const juce::String& title, const juce::String& text, std::function<void()> then)
{
    Dialog::Options options;
    options.title = title;
    options.message = text;
    // Runs whichever way the message is closed, since there is nothing to decide.
    showDialog(options, [then](bool, const juce::String&) {
        if (then)
            then();
    });
}

// Asks, applies and, on a problem, starts over: a refused "Pad" shows the reason, then the same
// question with "Pad" in the field. This repeats until apply returns an empty text or the user
// cancels.
void MivoEditor::askForName(const juce::String& title, const juce::String& initial, const juce::String& button,
                            std::function<juce::String(const juce::String&)> apply)
{
    Dialog::Options options;
    options.title = title;
    options.message = "Name:";
    options.withField = true;
    options.fieldText = initial;
    options.button = button;
    options.cancelButton = "Cancel";
    juce::Component::SafePointer<MivoEditor> self(this);
    showDialog(options, [=](bool chosen, const juce::String& name) {
        if (!chosen || self == nullptr)
            return;
        // A name it cannot take: say why, then ask again with what was typed.
        if (const auto problem = apply(name); problem.isNotEmpty())
            self->showMessage(title, problem, [=] {
                if (self != nullptr)
                    self->askForName(title, name, button, apply);
            });
    });
}
