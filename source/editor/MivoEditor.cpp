/*
 * Builds, lays out and refreshes a synthesizer editor that is drawn at one fixed design size and
 * scaled as a whole to its window. The constructor makes one control per row of the parameter
 * table and groups them by section title; layOut() places them once in design coordinates, and
 * resized() afterwards changes just the transform and the text sizes. Edits reach the parameters
 * through attachments or setPlain(). In the other direction timerCallback() polls the processor's
 * level, wave, preset and MIDI learn state, and redraws what differs from the values last shown.
 */
#include "MivoEditor.h"

#include "ScreenArea.h"

#include "processor/ParamLayout.h"
#include "processor/Presets.h"
#include "processor/UserFiles.h"

#include <cmath>
#include <cstring>

namespace
{
constexpr int kTooltipDelayMs = 600;
constexpr int kTimerMs = 33;
constexpr int kLowestKey = 24;
constexpr int kHighestKey = 108;
constexpr float kKeyWidth = 21.84f;   // 1092 px over the 50 white keys of 24..108
constexpr float kSelectorWeight = 1.45f;
// Differences up to these sizes are not redrawn by timerCallback(): the first is for the light's
// level, the second for the wave screen's position and warp.
constexpr float kLevelThreshold = 0.01f;
constexpr float kWaveThreshold = 0.002f;

// These bounds are design coordinates, before canvasTransform(). They hold whatever the window's
// size, and anything compared with window pixels has to go through the transform first.
const juce::Rectangle<int> kWaveBounds { 14, 64, 1092, 190 };
const juce::Rectangle<int> kPresetBounds { 772, 18, 266, 28 };
const juce::Rectangle<int> kAudioMissingBounds { 404, 18, 330, 28 };   // header space between the light and the presets
const juce::Rectangle<int> kKeyboardBounds { 14, 808, 1092, 78 };
const juce::Rectangle<float> kLightArea { 370.0f, 20.0f, 30.0f, 24.0f };
// Kept free of the usable screen area around the editor: in the app, JUCE's
// 26-pixel title bar and a window manager's frame; in a host, its plug-in
// window's frame and toolbar, which vary from host to host.
constexpr int kAppMarginX = 16, kAppMarginY = 56;
constexpr int kHostMarginX = 40, kHostMarginY = 90;
const juce::Identifier kWidthKey { "editorWidth" };

// Cells fill row by row in four columns, and steps of 275 by 181 leave gaps of 10 between the
// panels. Section 5 is in column 1 of row 1, at x = 289 and y = 445. The third row ends at y =
// 797, just above the keyboard at 808, so a thirteenth section would land on the keys.
juce::Rectangle<int> sectionBounds(int i)
{
    return { (i % 4) * 275 + 14, (i / 4) * 181 + 264, 265, 171 };
}

// Lays a section's controls out in one or two centred rows.
void placeControls(const MivoEditor::Section& section)
{
    const int n = section.members.size();
    // From five members on there are two rows, and an odd one out goes to the first: seven members
    // split into four and three.
    const int rows = n >= 5 ? 2 : 1;
    const int firstRow = rows == 2 ? (n + 1) / 2 : n;
    // The controls share the 137 px below the section's title. Two rows get 68 each and start
    // right at y + 26; a single row is capped at 82 and moves down by 27, so that it sits in the
    // middle.
    const int rowHeight = juce::jmin(137 / rows, 82);
    const int x = section.bounds.getX(), y = section.bounds.getY();
    const int top = y + 26 + (137 - rowHeight * rows) / 2;

    for (int r = 0; r < rows; ++r)
    {
        const int begin = r == 0 ? 0 : firstRow, end = r == 0 ? firstRow : n;
        float weights = 0.0f;
        for (int k = begin; k < end; ++k)
            weights += section.members[k]->isChoice() ? kSelectorWeight : 1.0f;
        // The usable width is the section's 265 less 8 on either side. A row lighter than four
        // knobs is measured as if it weighed four, which keeps its knobs from growing wide: two
        // knobs get 62.25 px each and start 62.25 in, centred. Three knobs and a selector weigh
        // 4.45, so the unit shrinks to about 55.96 and the row fills the width.
        const float unit = juce::jmin(249.0f / juce::jmax(4.0f, weights), 64.0f);
        float cursor = (249.0f - weights * unit) * 0.5f + static_cast<float>(x + 8);
        for (int k = begin; k < end; ++k)
        {
            const float weight = section.members[k]->isChoice() ? kSelectorWeight : 1.0f;
            section.members[k]->setBounds(static_cast<int>(cursor), top + r * rowHeight, static_cast<int>(weight * unit), rowHeight);
            // The cursor keeps its fraction and is cut to whole pixels for the bounds alone, so
            // rounding does not add up along the row.
            cursor += weight * unit;
        }
    }
}
} // namespace

// taken stays true when a handler got the press and Base did not see it. The menu is tested first
// because on macOS a Ctrl-click counts as a popup click as well, so there it opens the menu. A
// click whose handler is not set falls through to Base.
template <typename Base>
void MivoEditor::Clickable<Base>::mouseDown(const juce::MouseEvent& e)
{
    taken = true;
    if (e.mods.isPopupMenu() && onMenu)
        onMenu(e);
    else if (e.mods.isCtrlDown() && onCtrlClick)
        onCtrlClick(e);
    else
    {
        taken = false;
        Base::mouseDown(e);
    }
}

bool MivoEditor::ValueField::keyPressed(const juce::KeyPress& key)
{
    if (key == juce::KeyPress::returnKey && onApply)
        onApply();
    else if (key == juce::KeyPress::escapeKey && onCancel)
        onCancel();
    else
        return juce::TextEditor::keyPressed(key);
    return true;   // never passed on to another control
}

MivoEditor::Control::Control(juce::AudioProcessorValueTreeState& state, const zarvo::ParamInfo& row) : info(&row)
{
    nameLabel.setText(row.name, juce::dontSendNotification);
    nameLabel.setJustificationType(juce::Justification::centred);
    nameLabel.setFont(makeFont(11.0f, true));
    nameLabel.setColour(juce::Label::textColourId, colours::dim);
    addAndMakeVisible(nameLabel);

    valueLabel.setJustificationType(juce::Justification::centred);
    valueLabel.setFont(makeFont(10.5f, false));
    valueLabel.setColour(juce::Label::textColourId, withAlphaByte(colours::text, 0xBF));
    // This may be null if the state has no parameter of that id. The control is then built without
    // an attachment, and the methods that read or set the value check for it or are reached
    // through one that does.
    param = state.getParameter(row.id);
    knob.onMenu = selector.onMenu = [this](const juce::MouseEvent&) { showMenu(); };

    if (isChoice())
    {
        // Item ids start at 1, since a combo box keeps 0 for nothing selected.
        selector.addItemList(juce::StringArray::fromTokens(row.choices, "|", ""), 1);
        selector.setTooltip(row.tip);
        addAndMakeVisible(selector);
        // The attachment comes after the items, because it selects the parameter's current choice
        // as soon as it is made and works out the item from how many there are.
        if (param != nullptr)
            selectorAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment>(state, row.id, selector);
        // A choice ends here, so its value label and value field are never added as children, and
        // showValueEntry() turns such a control away.
        return;
    }

    knob.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
    knob.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    knob.setTooltip(row.tip);
    knob.setDoubleClickReturnValue(true, row.def);
    knob.onCtrlClick = [this](const juce::MouseEvent&) { showValueEntry(); };
    addAndMakeVisible(knob);
    addAndMakeVisible(valueLabel);
    // The label's clicks are sent here too, which is how mouseDoubleClick() hears of a double
    // click on the value.
    valueLabel.addMouseListener(this, false);
    if (param != nullptr)
        knobAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(state, row.id, knob);
    knob.onValueChange = [this] {
        if (param != nullptr)
            valueLabel.setText(param->getCurrentValueAsText(), juce::dontSendNotification);
    };
    // The attachment had already moved the knob before onValueChange was set, so the first text
    // has to be written by hand.
    if (param != nullptr)
        valueLabel.setText(param->getCurrentValueAsText(), juce::dontSendNotification);

    valueEntry.setFont(makeFont(10.5f, false));
    valueEntry.setJustification(juce::Justification::centred);
    valueEntry.setIndents(1, 0);
    valueEntry.setBorder({});
    valueEntry.setColour(juce::TextEditor::backgroundColourId, colours::bg);
    valueEntry.setColour(juce::TextEditor::textColourId, colours::text);
    valueEntry.setColour(juce::TextEditor::outlineColourId, colours::accent);
    valueEntry.setColour(juce::TextEditor::focusedOutlineColourId, colours::accent);
    valueEntry.setColour(juce::TextEditor::highlightColourId, withAlphaByte(colours::accent, 0x55));
    valueEntry.onApply = [this] { applyValueEntry(); };
    valueEntry.onCancel = [this] { closeValueEntry(); };
    valueEntry.onFocusLost = [this] { closeValueEntry(); };
    // Added without being shown; showValueEntry() makes it visible over the value label.
    addChildComponent(valueEntry);
}

MivoEditor::Control::~Control() = default;

void MivoEditor::Control::mouseDoubleClick(const juce::MouseEvent& e)
{
    if (e.eventComponent == &valueLabel)
        showValueEntry();
}

juce::PopupMenu MivoEditor::Control::buildMenu()
{
    juce::PopupMenu menu;
    if (!isChoice())
        menu.addItem("Type a value...", [this] { showValueEntry(); });
    menu.addItem("Reset to default", [this] { resetToDefault(); });
    auto* editor = findParentComponentOfClass<MivoEditor>();
    if (editor != nullptr)
    {
        auto& learn = editor->synth.midiLearn;
        // The row has to be an element of paramTable(), as the editor's constructor passes it. The
        // distance from the table's start is then the index that MIDI learn goes by.
        const int index = static_cast<int>(info - zarvo::paramTable());
        const bool armed = learn.learning() == index;
        menu.addSeparator();
        // A toggle: armed is read while the menu is built, so a ticked item stops learning and an
        // unticked one starts it for this row. learn refers to the processor's member, not to
        // anything in this control.
        menu.addItem("Learn MIDI CC", true, armed, [&learn, index, armed] { armed ? learn.stopLearning() : learn.learn(index); });
        if (const int cc = learn.controllerOf(index); cc != MidiLearn::kNone)
            menu.addItem("Forget MIDI CC " + juce::String(cc), [&learn, index] { learn.forget(index); });
        menu.addItem("Keep MIDI CCs for new instances", [&learn] { learn.keepAsDefault(); });
    }
    auto* host = editor != nullptr ? editor->getHostContext() : nullptr;
    if (host != nullptr && param != nullptr)
        if (const auto hostItems = host->getContextMenuForParameter(param))
        {
            // The host's entries are copied one by one below a separator, so that the user gets a
            // single menu. Without a host context, a parameter or host items this part is left
            // out.
            const auto hostMenu = hostItems->getEquivalentPopupMenu();
            menu.addSeparator();
            for (juce::PopupMenu::MenuItemIterator it(hostMenu); it.next();)
                menu.addItem(it.getItem());
        }
    return menu;
}

void MivoEditor::Control::showMenu()
{
    // Drawn inside the editor rather than in a window of its own, so that
    // keyboard focus stays in the editor: the value field it may open keeps it.
    auto options = juce::PopupMenu::Options().withTargetComponent(isChoice() ? static_cast<juce::Component*>(&selector) : &knob);
    if (auto* editor = findParentComponentOfClass<juce::AudioProcessorEditor>())
        options = options.withParentComponent(editor);
    buildMenu().showMenuAsync(options);
}

// Takes a value in the parameter's own units and converts it to the 0 to 1 range that hosts work
// in. param must not be null: resetToDefault() checks it, and applyValueEntry() runs from a field
// that showValueEntry() opens only when there is one.
void MivoEditor::Control::setPlain(float value)
{
    // One gesture, so that a host records it as one edit.
    param->beginChangeGesture();
    param->setValueNotifyingHost(param->convertTo0to1(value));
    param->endChangeGesture();
}

void MivoEditor::Control::resetToDefault()
{
    if (param != nullptr)
        setPlain(info->def);
}

void MivoEditor::Control::showValueEntry()
{
    if (param == nullptr || isChoice())
        return;
    valueEntry.setBounds(valueLabel.getBounds());
    // An earlier refused entry may have left the hint's colour behind. It is set before the text
    // because a text editor applies this colour to text added afterwards, not to what it already
    // holds.
    valueEntry.setColour(juce::TextEditor::textColourId, colours::text);
    valueEntry.setText(param->getCurrentValueAsText(), false);
    valueEntry.setVisible(true);
    valueEntry.toFront(false);
    valueEntry.grabKeyboardFocus();
    valueEntry.selectAll();
}

void MivoEditor::Control::applyValueEntry()
{
    // An empty result means that the text was refused. The parameter then keeps its value, and the
    // field shows the range from min to max, selected.
    if (const auto value = zarvo::textToValue(*info, valueEntry.getText()))
    {
        setPlain(*value);
        closeValueEntry();
        return;
    }
    // Left open, showing what it takes; typing replaces the hint.
    valueEntry.setColour(juce::TextEditor::textColourId, colours::violet);
    valueEntry.setText(zarvo::valueToText(*info, info->min) + " to " + zarvo::valueToText(*info, info->max), false);
    valueEntry.selectAll();
}

void MivoEditor::Control::closeValueEntry()
{
    if (!valueEntry.isVisible())
        return;
    // Hidden before the focus is given up: losing focus calls this method again through
    // onFocusLost, and the visibility check then ends that second call. It also means that
    // clicking elsewhere drops the typed text without applying it.
    valueEntry.setVisible(false);
    valueEntry.giveAwayKeyboardFocus();
}

void MivoEditor::Control::resized()
{
    const int w = getWidth(), h = getHeight();
    const int label = juce::jmin(h, 14);
    nameLabel.setBounds(0, 0, w, label);
    const int rest = h - label;
    if (isChoice())
    {
        // The selector sits 6 px above the middle of the space under the name. In a control 68
        // high that space is 54, which puts it at 14 + 15 - 6 = 23.
        selector.setBounds(2, label + (rest - 24) / 2 - 6, w - 4, 24);
        return;
    }
    // The value takes up to 13 px at the bottom and the knob gets what lies between: 41 px in a
    // control 68 high, 55 in one of 82. The two minimums keep the remaining heights from going
    // negative in a very low control.
    const int value = juce::jmin(rest, 13);
    valueLabel.setBounds(0, h - value, w, value);
    knob.setBounds(0, label, w, rest - value);
}

MivoEditor::MivoEditor(MivoProcessor& p)
    : juce::AudioProcessorEditor(p),
      synth(p),
      keyboard(p.keyboardState, juce::MidiKeyboardComponent::horizontalKeyboard),
      tooltipWindow(this, kTooltipDelayMs)
{
    setLookAndFeel(&look);
    addAndMakeVisible(body);
    body.setLookAndFeel(&look);

    // The list ends with a null pointer. A title's place in it is also its cell in
    // sectionBounds().
    for (const char* const* name = zarvo::sectionOrder(); *name != nullptr; ++name)
        sections.add({ *name, {}, {} });

    const zarvo::ParamInfo* table = zarvo::paramTable();
    for (int i = 0; i < zarvo::kNumParams; ++i)
    {
        auto* control = controls.add(new Control(synth.apvts, table[i]));
        body.addAndMakeVisible(control);
        // Matched by title, in table order, which is the order of the controls within their
        // section. A row whose section is not in the list above joins none, and layOut() then
        // gives its control no bounds.
        for (auto& section : sections)
            if (section.title == table[i].section)
                section.members.add(control);
    }

    const auto& list = zarvo::presets();
    for (const char* const* category = zarvo::presetCategories(); *category != nullptr; ++category)
    {
        if (**category != '\0')
            presetBox.addSectionHeading(*category);
        // The id is the preset's index in the whole list plus 1, not its place within the
        // category, so that onChange can turn it back into a program number: the preset at index 4
        // has id 5 and selects program 4. Presets without a name are skipped, which leaves gaps in
        // the ids but does not shift the others.
        for (size_t i = 0; i < list.size(); ++i)
            if (std::strcmp(list[i].category, *category) == 0 && *list[i].name != '\0')
                presetBox.addItem(list[i].name, static_cast<int>(i) + 1);
    }
    presetBox.setTooltip("Presets. Arrows step through them.");

    presetBox.onChange = [this] {
        const int id = presetBox.getSelectedId();
        // The id is 0 while the box shows a text that is none of its items, and then there is no
        // program to select.
        if (id >= 1)
            selectProgram(id - 1);
    };
    presetBox.onOpen = [this] { showPresetMenu(); };
    prevButton.onClick = [this] { stepProgram(-1); };
    nextButton.onClick = [this] { stepProgram(+1); };
    body.addAndMakeVisible(presetBox);
    // Hidden until the standalone app finds no audio output open.
    audioMissing.setText("No audio output is open.", juce::dontSendNotification);
    audioMissing.setJustificationType(juce::Justification::centredRight);
    audioMissing.setColour(juce::Label::textColourId, colours::violet);
    body.addChildComponent(audioMissing);
    body.addChildComponent(audioSettingsButton);
    body.addAndMakeVisible(prevButton);
    body.addAndMakeVisible(nextButton);

    keyboard.setAvailableRange(kLowestKey, kHighestKey);
    keyboard.setColour(juce::MidiKeyboardComponent::keyDownOverlayColourId, withAlphaByte(colours::accent, 0xB2));
    keyboard.setColour(juce::MidiKeyboardComponent::mouseOverKeyOverlayColourId, withAlphaByte(colours::violet, 0x4C));
    keyboard.setColour(juce::MidiKeyboardComponent::shadowColourId, juce::Colour(0x00000000));
    keyboard.setColour(juce::MidiKeyboardComponent::keySeparatorLineColourId, colours::bg);
    keyboard.setColour(juce::MidiKeyboardComponent::whiteNoteColourId, juce::Colour(0xFFD9D5E0));
    keyboard.setColour(juce::MidiKeyboardComponent::blackNoteColourId, juce::Colour(0xFF1A1820));
    body.addAndMakeVisible(keyboard);

    waveScreen.getPosition = [this](int osc) { return synth.shownPos[osc == 0 ? 0 : 1].load(); };
    waveScreen.getTableIndex = [this](int osc) {
        return static_cast<int>(synth.apvts.getRawParameterValue(osc == 0 ? "atable" : "btable")->load());
    };
    waveScreen.getWarp = [this](int osc) { return synth.shownWarp[osc == 0 ? 0 : 1].load(); };
    waveScreen.setInterceptsMouseClicks(false, false);
    body.addAndMakeVisible(waveScreen);

    // Runs once, after the sections have their members. It needs no window size, which is set
    // further down.
    layOut();

    // Keyboard focus goes where the user sends it: Tab, or a click on the
    // keyboard, which plays from the computer's keys. A click on a button,
    // a selector, a knob or the background never leaves a control focused,
    // so that Return, Space or an arrow key cannot step a program or open a
    // dialog behind the user's back.
    setFocusContainerType(juce::Component::FocusContainerType::keyboardFocusContainer);
    // The editor itself takes the keys a click leaves to nobody, for undo
    // and redo; whatever else it is sent goes on to the host.
    setWantsKeyboardFocus(true);
    for (juce::Component* clickOnly : std::initializer_list<juce::Component*> { &presetBox, &prevButton, &nextButton, &audioSettingsButton })
        clickOnly->setMouseClickGrabsKeyboardFocus(false);
    for (auto* control : controls)
        control->selector.setMouseClickGrabsKeyboardFocus(false);
    // With true, presses on nested children also arrive at mouseDown(), which needs them to decide
    // who keeps the focus.
    addMouseListener(this, true);

    const bool standalone = synth.wrapperType == juce::AudioProcessor::wrapperType_Standalone;
    juce::Rectangle<int> usable;
    // With no display the area stays empty, and largestSize() then answers with twice the design
    // width.
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        usable = usableScreenArea(*display);
    const auto largest = largestSize(usable, standalone);
    fitInside.setSizeLimits(kDesignWidth / 2, kDesignHeight / 2, largest.getWidth(), largest.getHeight());
    fitInside.setFixedAspectRatio(static_cast<double>(kDesignWidth) / kDesignHeight);
    setConstrainer(&fitInside);
    setResizable(true, true);
    const juce::PropertiesFile settings(settingsFile(), {});
    const auto size = initialSize(usable, settings.getIntValue(kWidthKey.toString()), standalone);
    // The destructor saves a width only if it differs from this one. A remembered width that had
    // to be cut down for a small screen is therefore kept unless the user resizes the window.
    openedWidth = size.getWidth();
    setSize(size.getWidth(), size.getHeight());

    // The standalone window fills what the editor does not cover with the
    // default look's background: make it the editor's, not a grey frame.
    if (synth.wrapperType == juce::AudioProcessor::wrapperType_Standalone)
        juce::LookAndFeel::getDefaultLookAndFeel().setColour(juce::ResizableWindow::backgroundColourId, colours::bg);
    startTimer(kTimerMs);
    // Called last, so that the hook is given an editor that is complete and sized.
    if (onOpened())
        onOpened()(*this);
}

// One hook shared by every editor, held in a function's static so that it exists by the first use.
// It starts empty, and the constructor skips it then.
std::function<void(MivoEditor&)>& MivoEditor::onOpened()
{
    static std::function<void(MivoEditor&)> hook;
    return hook;
}

MivoEditor::~MivoEditor()
{
    if (getWidth() != openedWidth && getWidth() >= kDesignWidth / 2 && getWidth() <= kDesignWidth * 2)
    {
        // The properties file writes its changes when it is destroyed, at the end of this block.
        // The height is not stored, since atDesignRatio() derives it from the width.
        juce::PropertiesFile settings(settingsFile(), {});
        settings.setValue(kWidthKey.toString(), getWidth());
    }
    // The look is a member and goes with the editor, so both components let go of it before the
    // members are destroyed.
    setLookAndFeel(nullptr);
    body.setLookAndFeel(nullptr);
}

namespace
{
juce::Rectangle<int> atDesignRatio(int width)
{
    return { width, juce::roundToInt(width * static_cast<double>(MivoEditor::kDesignHeight) / MivoEditor::kDesignWidth) };
}
} // namespace

juce::Rectangle<int> MivoEditor::largestSize(juce::Rectangle<int> usableArea, bool standalone)
{
    const int minWidth = kDesignWidth / 2, maxWidth = kDesignWidth * 2;
    if (usableArea.isEmpty())
        return atDesignRatio(maxWidth);
    const int marginX = standalone ? kAppMarginX : kHostMarginX;
    const int marginY = standalone ? kAppMarginY : kHostMarginY;
    // The second term is the width whose height just fits. It multiplies before it divides, as
    // these are whole numbers and dividing first would lose the ratio. For an area of 1920 by 1040
    // in the app, the candidates are 1904 and the width that goes with a height of 984. The limit
    // below still keeps half the design width, even on a screen too small for it.
    const int fits = juce::jmin(usableArea.getWidth() - marginX, (usableArea.getHeight() - marginY) * kDesignWidth / kDesignHeight);
    return atDesignRatio(juce::jlimit(minWidth, maxWidth, fits));
}

juce::Rectangle<int> MivoEditor::initialSize(juce::Rectangle<int> usableArea, int rememberedWidth, bool standalone)
{
    const int width = rememberedWidth > 0 ? rememberedWidth : kDesignWidth;
    // largestSize() is never narrower than half the design width, so the lower limit cannot pass
    // the upper one.
    return atDesignRatio(juce::jlimit(kDesignWidth / 2, largestSize(usableArea, standalone).getWidth(), width));
}

void MivoEditor::FitInside::checkBounds(juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previous,
                                        const juce::Rectangle<int>& limits, bool top, bool left, bool bottom, bool right)
{
    // Unless one side alone is dragged, both were asked for: keep within both.
    const bool oneSide = (top || bottom) != (left || right);
    if (!oneSide && getFixedAspectRatio() > 0.0 && bounds.getHeight() > 0)
    {
        // Takes the larger size of this ratio that fits inside the one asked for: at a ratio of
        // 1.25, 1000 by 700 becomes 875 by 700. The base class then applies the size limits. A
        // ratio of 0 means none is set, and the check above keeps it out of the division.
        const int width = juce::jmin(bounds.getWidth(), juce::roundToInt(bounds.getHeight() * getFixedAspectRatio()));
        bounds.setSize(width, juce::roundToInt(width / getFixedAspectRatio()));
    }
    juce::ComponentBoundsConstrainer::checkBounds(bounds, previous, limits, top, left, bottom, right);
}

juce::File MivoEditor::settingsFile()
{
    return zarvo::userConfigFolder().getChildFile("editor.settings");
}

void MivoEditor::layOut()
{
    body.setBounds(0, 0, kDesignWidth, kDesignHeight);
    waveScreen.setBounds(kWaveBounds);
    presetBox.setBounds(kPresetBounds);
    // The header space of 330 px is split into 196 for the message, a gap of 4 and 130 for the
    // button. It ends at 734, 4 px short of the button for the previous preset at 738.
    audioMissing.setBounds(kAudioMissingBounds.withWidth(196));
    audioSettingsButton.setBounds(kAudioMissingBounds.withTrimmedLeft(200));
    prevButton.setBounds(kPresetBounds.getX() - 34, kPresetBounds.getY(), 30, kPresetBounds.getHeight());
    nextButton.setBounds(kPresetBounds.getRight() + 4, kPresetBounds.getY(), 30, kPresetBounds.getHeight());
    for (int i = 0; i < sections.size(); ++i)
    {
        sections.getReference(i).bounds = sectionBounds(i);
        placeControls(sections.getReference(i));
    }
    keyboard.setBounds(kKeyboardBounds);
    keyboard.setKeyWidth(kKeyWidth);
}

float MivoEditor::scale() const noexcept
{
    return juce::jmin(static_cast<float>(getWidth()) / static_cast<float>(kDesignWidth),
                      static_cast<float>(getHeight()) / static_cast<float>(kDesignHeight));
}

// Scales by the tighter side and centres the canvas along the other. paint(), the body and the
// light's repaint area share this transform, which keeps the painted panels under the controls
// that belong to them.
juce::AffineTransform MivoEditor::canvasTransform() const noexcept
{
    const float s = scale();
    return juce::AffineTransform::scale(s).translated((static_cast<float>(getWidth()) - s * kDesignWidth) * 0.5f,
                                                      (static_cast<float>(getHeight()) - s * kDesignHeight) * 0.5f);
}

void MivoEditor::resized()
{
    body.setTransform(canvasTransform());

    // Small windows keep their texts legible (see legibleHeight).
    const float s = scale();
    // Set before the selectors' resized() below, which makes them ask the look for a font. They
    // have to be called by hand, because a new transform on the body leaves its children's own
    // bounds as they were.
    look.textScale = waveScreen.textScale = s;
    for (auto* control : controls)
    {
        control->nameLabel.setFont(makeFont(legibleHeight(11.0f, s, 14.0f), true));
        control->valueLabel.setFont(makeFont(legibleHeight(10.5f, s, 13.0f), false));
        control->selector.resized();   // takes its font from the look anew
    }
    presetBox.resized();
}

bool MivoEditor::keyPressed(const juce::KeyPress& key)
{
    using juce::ModifierKeys;
    // The comma makes the result true whatever undo() returns, so the shortcut is kept from the
    // host even when there is nothing to undo. Redo works the same way.
    if (key == juce::KeyPress('z', ModifierKeys::commandModifier, 0))
        return synth.history.undo(), true;
    if (key == juce::KeyPress('z', ModifierKeys::commandModifier | ModifierKeys::shiftModifier, 0)
        || key == juce::KeyPress('y', ModifierKeys::commandModifier, 0))
        return synth.history.redo(), true;
    // Holding the keys a click left to nobody must not make Tab a way onto
    // a button that Return would then press: from no control, Tab stays put.
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (key.getKeyCode() == juce::KeyPress::tabKey && (focused == nullptr || focused == this))
        return true;
    return false;   // everything else goes on to the host or the app
}

void MivoEditor::paint(juce::Graphics& g)
{
    g.fillAll(colours::bg);
    // The background is filled before this, in window pixels, so that it also covers the strips
    // beside the canvas. What follows is drawn in design coordinates.
    g.addTransform(canvasTransform());

    const juce::String title("Z A R V O   W A V E");
    g.setFont(makeFont(26.0f, true));
    g.setColour(withAlphaByte(colours::accent, 0x40));
    g.drawText(title, juce::Rectangle<float>(19.0f, 13.0f, 420.0f, 32.0f), juce::Justification::centredLeft, true);
    g.setColour(colours::text);
    g.drawText(title, juce::Rectangle<float>(18.0f, 12.0f, 420.0f, 32.0f), juce::Justification::centredLeft, true);

    g.setColour(colours::violet);
    g.setFont(makeFont(legibleHeight(10.5f, scale(), 14.0f), true));
    g.drawText("WAVETABLE  SYNTHESIZER", juce::Rectangle<float>(20.0f, 42.0f, 420.0f, 14.0f), juce::Justification::centredLeft, true);

    // The light never goes fully dark, and is at full brightness from level 0.5.
    const float a = juce::jmin(2.0f * lastLevel, 1.0f) * 0.85f + 0.15f;
    // Level 0 gives 0.15 and so an alpha of 38, level 0.25 gives 0.575 and 147, and from 0.5 on it
    // is 255. The level is the one timerCallback() last stored, not a fresh reading.
    const int alpha = a <= 0.0f ? 0 : (a >= 1.0f ? 0xFF : static_cast<int>(std::lround(a * 255.0f)));
    g.setColour(withAlphaByte(colours::accent, alpha));
    g.fillEllipse(380.0f, 26.0f, 10.0f, 10.0f);

    for (const auto& section : sections)
    {
        const auto b = section.bounds.toFloat();
        g.setColour(colours::panel);
        g.fillRoundedRectangle(b, 6.0f);
        g.setColour(colours::edge);
        g.drawRoundedRectangle(b.getX() + 0.5f, b.getY() + 0.5f, juce::jmax(b.getWidth() - 1.0f, 0.0f),
                               juce::jmax(b.getHeight() - 1.0f, 0.0f), 6.0f, 1.0f);
        g.setColour(colours::violet);
        g.setFont(makeFont(legibleHeight(10.5f, scale(), 14.0f), true));
        g.drawText(section.title, juce::Rectangle<float>(b.getX() + 10.0f, b.getY() + 6.0f, 200.0f, 14.0f),
                   juce::Justification::centredLeft, true);
        g.setColour(withAlphaByte(colours::accent, 0x99));
        g.fillRect(b.getX() + 10.0f, b.getY() + 21.0f, 18.0f, 1.0f);
    }
}

void MivoEditor::mouseDown(const juce::MouseEvent& e)
{
    if (juce::Component::getCurrentlyModalComponent() != nullptr || (dialog != nullptr && dialog->isVisible()))
        return;   // a dialog's or a menu's click, for it alone
    // A click takes focus from any control but the one clicked. A value
    // field counts as part of its control, whose click opens it.
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    auto* owner = dynamic_cast<ValueField*>(focused) != nullptr ? focused->getParentComponent() : focused;
    // Focus outside the editor is left alone, and the same test ensures that owner is not null.
    // With a value field open, owner is its control, so a press on that control's knob or on the
    // field itself keeps the focus, while one on another control takes it away and thereby closes
    // the field.
    if (focused != nullptr && isParentOf(focused) && owner != e.originalComponent && !owner->isParentOf(e.originalComponent))
        focused->giveAwayKeyboardFocus();
    // If the focus is now nowhere or outside the editor, the editor takes it, so that the undo and
    // redo keys reach keyPressed().
    if (juce::Component::getCurrentlyFocusedComponent() == nullptr || !hasKeyboardFocus(true))
        grabKeyboardFocus();
}

std::unique_ptr<juce::ComponentTraverser> MivoEditor::createKeyboardFocusTraverser()
{
    // Tab walks the controls as usual, but nothing is focused by default: a
    // click that no control takes would otherwise land on the first button.
    struct TabOnly : juce::KeyboardFocusTraverser
    {
        juce::Component* getDefaultComponent(juce::Component*) override { return nullptr; }
    };
    return std::make_unique<TabOnly>();
}

void MivoEditor::watchAudioOutput(std::function<bool()> missing, std::function<void()> openSettings)
{
    audioOutputMissing = std::move(missing);
    audioSettingsButton.onClick = std::move(openSettings);
    // Run at once, so that a missing output shows without waiting for the next tick.
    timerCallback();
}

void MivoEditor::timerCallback()
{
    retiredDialog.reset();   // never inside one of its own callbacks here
    synth.keyboardLink.showHostNotes();
    const bool noOutput = audioOutputMissing && audioOutputMissing();
    audioMissing.setVisible(noOutput);
    audioSettingsButton.setVisible(noOutput);

    // With no output, nothing renders and the last block's level would stay lit.
    const float level = noOutput ? 0.0f : synth.shownLevel.load();
    // Compared with the level last drawn rather than the last tick's, so that a slow drift adds up
    // until it shows: after 0.300, a level of 0.306 is passed over and 0.312 is drawn.
    if (std::fabs(level - lastLevel) > kLevelThreshold)
    {
        lastLevel = level;
        repaint(kLightArea.transformedBy(canvasTransform()).getSmallestIntegerContainer().getIntersection(getLocalBounds()));
    }

    // The knob waiting for a controller says so in place of its value.
    const int learning = synth.midiLearn.learning();
    if (learning != shownLearning)
    {
        // Both the row that stops waiting and the one that starts are rewritten: going from row 3
        // to row 7 gives 3 its value back and puts the hint on 7.
        for (auto* c : controls)
        {
            const int index = static_cast<int>(c->info - zarvo::paramTable());
            if (c->param != nullptr && (index == learning || index == shownLearning))
                c->valueLabel.setText(index == learning ? juce::String("move a CC") : c->param->getCurrentValueAsText(),
                                      juce::dontSendNotification);
        }
        shownLearning = learning;
    }

    bool waveChanged = false;
    for (int osc = 0; osc < 2; ++osc)
    {
        const float pos = waveScreen.getPosition ? waveScreen.getPosition(osc) : 0.0f;
        const int table = waveScreen.getTableIndex ? waveScreen.getTableIndex(osc) : 0;
        const float warp = waveScreen.getWarp ? waveScreen.getWarp(osc) : 0.0f;
        if (std::fabs(pos - waveScreen.position[osc]) > kWaveThreshold || table != waveScreen.tableIndex[osc]
            || std::fabs(warp - waveScreen.warp[osc]) > kWaveThreshold)
        {
            // The three are stored together as soon as one of them has changed enough, so smaller
            // changes in the others are shown along with it.
            waveScreen.position[osc] = pos;
            waveScreen.tableIndex[osc] = table;
            waveScreen.warp[osc] = warp;
            waveChanged = true;
        }
    }
    if (waveChanged)
        waveScreen.repaint();

    // A factory program as it is shows as its item; a user's preset, or any
    // preset while edited, as its name (and mark) alone.
    const int program = synth.getCurrentProgram();
    const auto text = presetText();
    // The text is compared too, because editing a preset or loading a user's one can change it
    // while the program number stays the same.
    if (program != lastProgram || text != shownPresetText)
    {
        lastProgram = program;
        shownPresetText = text;
        // Neither branch notifies: onChange would otherwise take the update for the user's choice
        // and select the program again.
        if (synth.loadedPreset.isUser() || synth.loadedPreset.edited())
            presetBox.setText(text, juce::dontSendNotification);
        else
            presetBox.setSelectedId(program + 1, juce::dontSendNotification);
    }

    // Controls that mean nothing while another parameter switches them off.
    auto raw = [this](const char* id) { return synth.apvts.getRawParameterValue(id)->load(); };
    // Checked at every tick, which is cheap because setEnabled() acts on a change alone. The mixes
    // are held against 0.001 instead of 0, so a mix of 0.0005 already counts as off.
    for (auto* control : controls)
    {
        const char* id = control->info->id;
        // Compares the characters, since equal ids in different places need not share an address.
        auto is = [id](const char* other) { return std::strcmp(id, other) == 0; };
        if (is("lrate")) control->knob.setEnabled(raw("lsync") < 0.5f);
        else if (is("unidet") || is("uniwide")) control->knob.setEnabled(raw("uni") > 0.5f);
        else if (is("dfb")) control->knob.setEnabled(raw("dmix") > 0.001f);
        else if (is("dsync")) control->selector.setEnabled(raw("dmix") > 0.001f);
        else if (is("rdecay")) control->knob.setEnabled(raw("rmix") > 0.001f);
    }
}
