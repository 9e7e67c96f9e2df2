#pragma once

#include "Dialog.h"
#include "MivoLook.h"
#include "WaveScreen.h"
#include "processor/MivoProcessor.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <functional>

// The plug-in's window: a 1120 x 900 canvas scaled to the window, with the
// header, the wave display, twelve section panels holding one control per
// parameter, and the on-screen keyboard. Holds no sound state: controls are
// attached to parameters and everything else is polled on a timer.
class MivoEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    static constexpr int kDesignWidth = 1120;
    static constexpr int kDesignHeight = 900;

    // The window's first size: the width the user last chose (else the
    // design's), reduced at the design's ratio until the window fits the
    // display's usable area with room for what frames it (the app's title
    // bars, or a host's plug-in window), never below half the design size.
    // An empty area leaves it as it is.
    static juce::Rectangle<int> initialSize(juce::Rectangle<int> usableArea, int rememberedWidth, bool standalone = false);
    // The largest size at the design's ratio that fits the same room, within
    // twice the design size.
    static juce::Rectangle<int> largestSize(juce::Rectangle<int> usableArea, bool standalone = false);

    // Where the size the user last chose is kept: a small settings file of
    // the user's, outside the plug-in state, so sessions stay as they are.
    static juce::File settingsFile();

    // A knob or selector whose right-click (or, on a knob, Ctrl-click)
    // goes to its control instead of starting a drag or opening the list.
    template <typename Base>
    class Clickable : public Base
    {
    public:
        std::function<void(const juce::MouseEvent&)> onMenu, onCtrlClick;
        void mouseDown(const juce::MouseEvent& e) override;
        void mouseDrag(const juce::MouseEvent& e) override { if (!taken) Base::mouseDrag(e); }
        void mouseUp(const juce::MouseEvent& e) override { if (!taken) Base::mouseUp(e); }

    private:
        bool taken = false;   // this gesture went to a menu or the value field
    };

    // A one-line field that answers Return and Escape at once (JUCE's own
    // callbacks for them arrive later, through the message queue).
    class ValueField : public juce::TextEditor
    {
    public:
        std::function<void()> onApply, onCancel;
        bool keyPressed(const juce::KeyPress& key) override;
    };

    // One parameter's labelled knob or selector. Its menu offers a typed
    // value, the default, MIDI learn, and any items the host has for the
    // parameter.
    class Control : public juce::Component
    {
    public:
        Control(juce::AudioProcessorValueTreeState& state, const zarvo::ParamInfo& row);
        ~Control() override;
        void resized() override;
        void mouseDoubleClick(const juce::MouseEvent&) override;

        bool isChoice() const noexcept { return info->choices != nullptr; }

        // The right-click menu: "Type a value..." (knobs), "Reset to
        // default", "Learn MIDI CC" (ticked while waiting), "Forget MIDI CC
        // N" (once learned), "Keep MIDI CCs for new instances", then the
        // host's items for the parameter, if it has any.
        juce::PopupMenu buildMenu();
        void resetToDefault();
        // A text field over the value: Return applies what it reads (see
        // textToValue), Escape or a click elsewhere cancels; text it cannot
        // read leaves the value and shows the range instead.
        void showValueEntry();
        bool valueEntryShown() const { return valueEntry.isVisible(); }

        const zarvo::ParamInfo* info;
        juce::Label nameLabel;
        juce::Label valueLabel;
        Clickable<juce::Slider> knob;
        Clickable<juce::ComboBox> selector;
        ValueField valueEntry;
        juce::RangedAudioParameter* param = nullptr;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> knobAttachment;
        std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> selectorAttachment;

    private:
        void applyValueEntry();
        void closeValueEntry();
        void setPlain(float value);
        void showMenu();
    };

    // The preset selector. Its list is built each time it opens, so that
    // presets saved or copied in meanwhile are there.
    class PresetBox : public juce::ComboBox
    {
    public:
        std::function<void()> onOpen;
        void showPopup() override;
    };

    struct Section
    {
        juce::String title;
        juce::Array<Control*> members;
        juce::Rectangle<int> bounds;
    };

    // Sizes at the design's ratio within the limits. A new width and height
    // (a corner dragged, a size set by a window manager or a host) give the
    // largest size that fits in both rather than one that overflows one.
    struct FitInside : juce::ComponentBoundsConstrainer
    {
        void checkBounds(juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previous, const juce::Rectangle<int>& limits,
                         bool top, bool left, bool bottom, bool right) override;
    };

    explicit MivoEditor(MivoProcessor&);
    ~MivoEditor() override;

    void paint(juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;
    void mouseDown(const juce::MouseEvent&) override;
    // The preset menu: the "Tuning" and "MPE" sub-menus, the factory
    // programs under their categories, then the user's presets (their
    // sub-folders as sub-menus), then "Save", "Save as...", "Rename...",
    // "Delete..." and "Show folder".
    juce::PopupMenu buildPresetMenu();
    // "Tuning": what the instrument is tuned to, "Load scale (.scl)...",
    // "Load keyboard mapping (.kbm)..." and "Reset to 12-TET".
    juce::PopupMenu buildTuningMenu();
    // "MPE": the switch ("Play MPE"), the zones it plays, and what pressure
    // and slide move.
    juce::PopupMenu buildMpeMenu();
    // A Scala file the user chose; an empty text when loaded, else why not.
    juce::String loadTuningFile(const juce::File& file, bool scale);
    // A factory program's item chosen in the menu (its program index + 1).
    void presetChosen(int itemId);
    // What the menu's items do once a dialog has asked for what they need.
    // Each answers an empty text when done, else why not (which the menu
    // shows), having changed nothing.
    juce::String loadUserPreset(const juce::String& path);
    juce::String saveUserPreset();
    juce::String saveUserPresetAs(const juce::String& name);
    juce::String renameUserPreset(const juce::String& newName);
    juce::String deleteUserPreset();
    // The header's text for the preset: its name, with " *" while edited.
    juce::String presetText() const;

    // Ctrl+Z undoes the last edit made here, Ctrl+Shift+Z or Ctrl+Y redoes it.
    bool keyPressed(const juce::KeyPress&) override;
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;

    // The standalone app's watch on its audio output: while missing() holds,
    // a line in the header says so, with a button that calls openSettings.
    void watchAudioOutput(std::function<bool()> missing, std::function<void()> openSettings);

    // What the standalone app does to every editor it shows, the first and
    // any built anew (Options > "Reset to default state" makes a new
    // processor and editor). Empty inside a plug-in host.
    static std::function<void(MivoEditor&)>& onOpened();

    // The children, open to the tests that check layout and behaviour.
    MivoProcessor& synth;   // the base class keeps it as a plain AudioProcessor
    FitInside fitInside;
    MivoLook look;
    juce::Component body;
    juce::OwnedArray<Control> controls;
    juce::Array<Section> sections;
    PresetBox presetBox;
    juce::TextButton prevButton { "<" };
    juce::TextButton nextButton { ">" };
    juce::MidiKeyboardComponent keyboard;
    juce::TooltipWindow tooltipWindow;
    WaveScreen waveScreen;
    float lastLevel = 0.0f;
    int lastProgram = -1;
    juce::String shownPresetText;   // the header's text for the preset at the last tick
    std::unique_ptr<Dialog> dialog;          // the one open, if any
    std::unique_ptr<Dialog> retiredDialog;   // closed, kept until no callback of it runs
    int shownLearning = MidiLearn::kNone;   // the parameter whose knob says it waits for a controller
    int openedWidth = 0;   // the width the window opened at; another one at closing is remembered
    juce::Label audioMissing;
    juce::TextButton audioSettingsButton { "Audio settings..." };
    std::function<bool()> audioOutputMissing;   // set by the standalone app only

private:
    void layOut();
    // The canvas to window mapping: scaled uniformly and centred, so that a
    // window forced off the design's ratio shows all of it.
    juce::AffineTransform canvasTransform() const noexcept;
    void stepProgram(int delta);
    void selectProgram(int index);
    void showPresetMenu();
    // A dialog on the canvas: a question, a message (then `then`), or a
    // name to type, asked again with the reason while `apply` refuses it.
    void showDialog(const Dialog::Options& options, std::function<void(bool chosen, const juce::String& text)> onClose);
    void showMessage(const juce::String& title, const juce::String& text, std::function<void()> then = {});
    void askForName(const juce::String& title, const juce::String& initial, const juce::String& button,
                    std::function<juce::String(const juce::String&)> apply);
    void showPresetFolder();
    std::unique_ptr<juce::ChildProcess> folderOpener;
    void chooseTuningFile(bool scale);
    std::unique_ptr<juce::FileChooser> tuningChooser;
    juce::File tuningFolder;   // where the last Scala file came from
    float scale() const noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MivoEditor)
};
