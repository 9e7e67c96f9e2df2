/*
 * Runs a real MivoEditor on a real processor and checks its layout, painted pixels, menus, typed
 * values, undo, presets and window sizes. Parameter and program changes go into the processor, and
 * much of what the editor shows follows on its timer, so the tests call timerCallback() themselves
 * to make that update happen at a known point. Clicks, keys and menu choices are made by calling
 * the handlers directly. The window width and the user's presets live on disk, so the fixtures
 * clear those files before a test relies on them.
 */
#include "editor/MivoEditor.h"
#include "engine/Bank.h"
#include "processor/Presets.h"
#include "processor/UserFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace
{
// Counts program selections so tests can tell a callback from a timer update.
struct CountingProcessor : MivoProcessor
{
    int selections = 0;
    void setCurrentProgram(int index) override
    {
        // Counted before the base class acts, so a call counts whatever index it carries,
        // including calls a test makes directly.
        ++selections;
        MivoProcessor::setCurrentProgram(index);
    }
};

// The order of the members matters. The settings file is deleted while forgetSize is initialised,
// before the editor is built and could read a remembered width from it. The editor comes last, so
// it is destroyed first, while the processor it refers to still exists.
struct Editor : ::testing::Test
{
    const bool forgetSize = MivoEditor::settingsFile().deleteFile();   // each test opens at the design size
    CountingProcessor proc;
    std::unique_ptr<MivoEditor> editor = std::make_unique<MivoEditor>(proc);

    MivoEditor::Control& control(const char* id)
    {
        // A linear search by parameter id. An unknown id throws, so a misspelt one fails the test
        // with its name instead of handing back a null control.
        for (auto* c : editor->controls)
            if (std::strcmp(c->info->id, id) == 0) return *c;
        throw std::runtime_error(id);
    }

    void setPlain(const char* id, float value)
    {
        // Takes a value in the parameter's own units, such as 900 for a cutoff in Hz, and
        // normalises it for the host call. No gesture is opened around it, so the undo history
        // treats it like automation and not like an edit.
        auto* p = proc.apvts.getParameter(id);
        p->setValueNotifyingHost(p->convertTo0to1(value));
    }
};

juce::Image snapshot(juce::Component& c)
{
    return c.createComponentSnapshot(c.getLocalBounds(), true, 1.0f);
}

// Whether a pixel is close to a colour drawn at full strength.
bool near(juce::Colour actual, juce::Colour expected, int tolerance = 6)
{
    // Each channel is compared on its own and alpha is ignored: with the default tolerance, 120
    // against 126 passes and 120 against 127 does not.
    return std::abs(actual.getRed() - expected.getRed()) <= tolerance
        && std::abs(actual.getGreen() - expected.getGreen()) <= tolerance
        && std::abs(actual.getBlue() - expected.getBlue()) <= tolerance;
}

// The greenest pixel around a point: a thin antialiased line may fall between pixels.
juce::Colour brightestNear(const juce::Image& image, float x, float y)
{
    // The search starts from a default colour, whose green is 0, so the first pixel with some
    // green replaces it. Nine pixels are looked at, one step to each side of the truncated point.
    juce::Colour best;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
        {
            const auto c = image.getPixelAt(int(x) + dx, int(y) + dy);
            if (c.getGreen() > best.getGreen()) best = c;
        }
    return best;
}

// The colour `over` drawn with its alpha on an opaque `under`.
juce::Colour blend(juce::Colour under, juce::Colour over)
{
    return under.overlaidWith(over);
}
} // namespace

// Only the standalone app watches its audio output: a plug-in never shows
// the line, and the app's shows it exactly while no output is open.
TEST_F(Editor, SaysWhileNoAudioOutputIsOpenAndOffersTheSettings)
{
    // Before watchAudioOutput() is called, as in a plug-in, a timer tick must leave both the line
    // and the button hidden.
    editor->timerCallback();
    EXPECT_FALSE(editor->audioMissing.isVisible());
    EXPECT_FALSE(editor->audioSettingsButton.isVisible());

    bool missing = true;
    int settingsOpened = 0;
    // Both lambdas capture by reference, so changing `missing` later changes what the editor finds
    // on its next tick. The call also updates the line at once: the checks below need no timer
    // tick.
    editor->watchAudioOutput([&] { return missing; }, [&] { ++settingsOpened; });
    EXPECT_TRUE(editor->audioMissing.isVisible());
    EXPECT_EQ(editor->audioMissing.getText(), "No audio output is open.");
    ASSERT_TRUE(editor->audioSettingsButton.isVisible());
    ASSERT_TRUE(editor->audioSettingsButton.onClick);
    editor->audioSettingsButton.onClick();
    EXPECT_EQ(settingsOpened, 1);
    // Clear of the title, the light and the preset controls.
    EXPECT_TRUE(editor->audioMissing.getBounds().getUnion(editor->audioSettingsButton.getBounds()).getRight()
                < editor->prevButton.getX());

    // The output coming back is noticed by the timer, not by the change itself.
    missing = false;
    editor->timerCallback();
    EXPECT_FALSE(editor->audioMissing.isVisible());
    EXPECT_FALSE(editor->audioSettingsButton.isVisible());
}

TEST_F(Editor, SectionsFormAFourByThreeGrid)
{
    ASSERT_EQ(editor->sections.size(), 12);
    // Panels are 265 x 171 with gaps of 10, so columns repeat every 275 and rows every 181. The
    // fourth column starts at 14 + 3 * 275 = 839 and the third row at 264 + 2 * 181 = 626.
    EXPECT_EQ(editor->sections[0].bounds, juce::Rectangle<int>(14, 264, 265, 171));
    EXPECT_EQ(editor->sections[3].title, "FILTER");
    EXPECT_EQ(editor->sections[3].bounds, juce::Rectangle<int>(839, 264, 265, 171));
    EXPECT_EQ(editor->sections[8].title, "ENV 2");
    EXPECT_EQ(editor->sections[8].bounds, juce::Rectangle<int>(14, 626, 265, 171));
    EXPECT_EQ(editor->sections[11].bounds, juce::Rectangle<int>(839, 626, 265, 171));
    EXPECT_EQ(editor->controls.size(), zarvo::kNumParams);
    // Adding up the sections' members shows a parameter that has a control but was left out of the
    // grid.
    int members = 0;
    for (const auto& s : editor->sections) members += s.members.size();
    EXPECT_EQ(members, zarvo::kNumParams);

    EXPECT_EQ(editor->waveScreen.getBounds(), juce::Rectangle<int>(14, 64, 1092, 190));
    EXPECT_EQ(editor->presetBox.getBounds(), juce::Rectangle<int>(772, 18, 266, 28));
    EXPECT_EQ(editor->prevButton.getBounds(), juce::Rectangle<int>(738, 18, 30, 28));
    EXPECT_EQ(editor->nextButton.getBounds(), juce::Rectangle<int>(1042, 18, 30, 28));
    EXPECT_EQ(editor->keyboard.getBounds(), juce::Rectangle<int>(14, 808, 1092, 78));
    // The keyboard's 1092 pixels hold 50 white keys: 1092 / 50 = 21.84. Another key range or
    // keyboard width needs a new key width.
    EXPECT_FLOAT_EQ(editor->keyboard.getKeyWidth(), 21.84f);
}

TEST_F(Editor, ControlsArePlacedInCentredRows)
{
    struct Case { const char* id; juce::Rectangle<int> bounds; };
    // A row is centred in its 265-pixel panel and positions are cut to whole pixels. The first row
    // of OSC A is 90 + 62 + 62 = 214 wide, so it starts 25.5 in, at 39. A row wider than 248
    // shrinks in proportion: the btable row wants 304, so its 90 becomes about 73 and its 62 about
    // 50, and it starts at 297.
    const Case cases[] = {
        { "atable", { 39, 290, 90, 68 } }, { "apos", { 129, 290, 62, 68 } }, { "awarp", { 191, 290, 62, 68 } },
        { "aoct", { 70, 358, 90, 68 } }, { "alvl", { 160, 358, 62, 68 } },
        { "btable", { 297, 290, 73, 68 } }, { "bpos", { 370, 290, 50, 68 } }, { "bwarp", { 421, 290, 50, 68 } },
        { "boct", { 472, 290, 73, 68 } }, { "bsemi", { 328, 358, 62, 68 } }, { "bfine", { 390, 358, 62, 68 } },
        { "blvl", { 452, 358, 62, 68 } },
        { "fa", { 22, 679, 62, 82 } }, { "fd", { 84, 679, 62, 82 } }, { "fs", { 146, 679, 62, 82 } }, { "fr", { 208, 679, 62, 82 } },
        { "vmode", { 572, 679, 81, 82 } }, { "glide", { 653, 679, 55, 82 } }, { "bend", { 709, 679, 55, 82 } },
        { "volume", { 765, 679, 55, 82 } },
        { "chorus", { 864, 652, 62, 68 } }, { "dmix", { 926, 652, 62, 68 } }, { "dsync", { 988, 652, 90, 68 } },
        { "dfb", { 878, 720, 62, 68 } }, { "rmix", { 940, 720, 62, 68 } }, { "rdecay", { 1002, 720, 62, 68 } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(control(c.id).getBounds(), c.bounds) << c.id;
}

TEST_F(Editor, KnobAndSelectorInnerLayout)
{
    auto& knob = control("apos");   // 62 x 68
    // The three parts stack without a gap and fill the height: 14 for the name, 41 for the knob
    // and 13 for the value make 68. The knob takes what the two labels leave.
    EXPECT_EQ(knob.nameLabel.getBounds(), juce::Rectangle<int>(0, 0, 62, 14));
    EXPECT_EQ(knob.knob.getBounds(), juce::Rectangle<int>(0, 14, 62, 41));
    EXPECT_EQ(knob.valueLabel.getBounds(), juce::Rectangle<int>(0, 55, 62, 13));
    EXPECT_TRUE(knob.knob.isVisible());
    EXPECT_FALSE(knob.selector.isVisible());
    EXPECT_EQ(knob.valueLabel.getText(), "0 %");
    EXPECT_EQ(control("cutoff").valueLabel.getText(), "6.00 kHz");

    auto& selector = control("atable");   // 90 x 68
    // A selector is 24 high and sits in the middle of the area a knob would take. Here that is 14
    // + (41 - 24) / 2 = 22.5, placed at 23; in the taller 82-pixel control below it is 29.5,
    // placed at 30.
    EXPECT_EQ(selector.selector.getBounds(), juce::Rectangle<int>(2, 23, 86, 24));
    EXPECT_EQ(selector.selector.getNumItems(), 8);
    EXPECT_EQ(selector.selector.getText(), "ANALOG");
    EXPECT_EQ(control("vmode").selector.getBounds(), juce::Rectangle<int>(2, 30, 77, 24));
    EXPECT_EQ(control("btable").selector.getText(), "VOWEL");
    EXPECT_EQ(knob.knob.getTooltip(), "Where in the wavetable: scans through its 16 frames.");

    // The value label follows the parameter without a timer tick. The double-click value stays at
    // the default of 0, not at the value just set.
    setPlain("apos", 0.3f);
    EXPECT_EQ(knob.valueLabel.getText(), "30 %");
    EXPECT_DOUBLE_EQ(knob.knob.getDoubleClickReturnValue(), 0.0);
}

TEST_F(Editor, DependentControlsFollowTheirSwitches)
{
    // Enabling and disabling happens on the timer, so a tick comes first here and after each batch
    // of changes below.
    editor->timerCallback();
    EXPECT_TRUE(control("lrate").knob.isEnabled());
    EXPECT_FALSE(control("dfb").knob.isEnabled());   // delay level starts at 0
    EXPECT_FALSE(control("dsync").selector.isEnabled());
    EXPECT_TRUE(control("rdecay").knob.isEnabled());

    // One change for each dependency: a non-zero lsync disables lrate, uni at 0 disables unidet
    // and uniwide, a raised dmix enables dfb and dsync, and rmix at 0 disables rdecay. They touch
    // different controls, so one tick can check them together.
    setPlain("lsync", 4.0f);
    setPlain("uni", 0.0f);
    setPlain("dmix", 0.5f);
    setPlain("rmix", 0.0f);
    editor->timerCallback();
    EXPECT_FALSE(control("lrate").knob.isEnabled());
    EXPECT_FALSE(control("unidet").knob.isEnabled());
    EXPECT_FALSE(control("uniwide").knob.isEnabled());
    EXPECT_TRUE(control("dfb").knob.isEnabled());
    EXPECT_TRUE(control("dsync").selector.isEnabled());
    EXPECT_FALSE(control("rdecay").knob.isEnabled());

    setPlain("lsync", 0.0f);
    editor->timerCallback();
    EXPECT_TRUE(control("lrate").knob.isEnabled());
}

TEST_F(Editor, PresetMenuGroupsProgramsUnderCategoryHeadings)
{
    juce::StringArray headings;
    std::vector<int> ids;
    // Headings are items of the menu too, marked by isSectionHeader and carrying no program, so
    // they are collected apart from the ids.
    for (juce::PopupMenu::MenuItemIterator it(*editor->presetBox.getRootMenu()); it.next();)
    {
        const auto& item = it.getItem();
        if (item.isSectionHeader) headings.add(item.text);
        else ids.push_back(item.itemID);
    }
    EXPECT_EQ(headings, juce::StringArray({ "Init", "Pad", "Bass", "Lead", "Keys", "Pluck", "Motion", "FX" }));
    ASSERT_EQ(ids.size(), 35u);
    // Ids are the program index plus one, because a combo box uses id 0 for "nothing selected".
    // The 35 programs therefore have ids 1 to 35, and id 11 below is program 10.
    EXPECT_EQ(ids[0], 1);   // Init
    EXPECT_EQ(ids[1], 2);   // first pad: Neon Horizon
    EXPECT_EQ(editor->presetBox.getItemText(editor->presetBox.indexOfItemId(11)), "Zarvo Lead");
    EXPECT_EQ(editor->presetBox.getTooltip(), "Presets. Arrows step through them.");
}

TEST_F(Editor, StepButtonsWrapAndTheSelectorFollowsSilently)
{
    editor->timerCallback();
    EXPECT_EQ(editor->presetBox.getSelectedId(), 1);
    // Stepping back from program 0 wraps to the last one, 34, whose id is 35. The button reaches
    // the processor at once; the selector catches up on the next tick.
    editor->prevButton.onClick();
    EXPECT_EQ(proc.getCurrentProgram(), 34);
    EXPECT_EQ(proc.selections, 1);
    editor->timerCallback();
    EXPECT_EQ(editor->presetBox.getSelectedId(), 35);
    EXPECT_EQ(proc.selections, 1);   // the timer's update does not fire the selector

    editor->nextButton.onClick();
    EXPECT_EQ(proc.getCurrentProgram(), 0);

    // A synchronous notification runs the selector's callback inside this call, so the counter can
    // be read on the next line. It is the third selection, after the two buttons.
    editor->presetBox.setSelectedId(11, juce::sendNotificationSync);
    EXPECT_EQ(proc.getCurrentProgram(), 10);
    EXPECT_EQ(proc.selections, 3);
    editor->presetBox.setSelectedId(11, juce::sendNotificationSync);   // no change: no call
    EXPECT_EQ(proc.selections, 3);

    // This direct call raises the counter as well, so from here on the test looks at the selected
    // id and not at the count.
    proc.setCurrentProgram(5);   // from the host
    editor->timerCallback();
    EXPECT_EQ(editor->presetBox.getSelectedId(), 6);
}

TEST_F(Editor, WaveDisplayStoresValuesOnlyPastItsThresholds)
{
    // -1 marks an oscillator whose table has not been set yet; the first tick fills in the real
    // index.
    EXPECT_EQ(editor->waveScreen.tableIndex[0], -1);
    editor->timerCallback();
    EXPECT_EQ(editor->waveScreen.tableIndex[0], 0);
    EXPECT_EQ(editor->waveScreen.tableIndex[1], 3);
    EXPECT_FLOAT_EQ(editor->waveScreen.position[0], 0.0f);

    // The test writes the shown position itself, in place of a rendering processor, so it controls
    // exactly how far the value drifts between two ticks.
    proc.shownPos[0].store(0.3f);
    editor->timerCallback();
    EXPECT_FLOAT_EQ(editor->waveScreen.position[0], 0.3f);
    proc.shownPos[0].store(0.3015f);
    editor->timerCallback();
    EXPECT_FLOAT_EQ(editor->waveScreen.position[0], 0.3f);   // drift below the threshold waits
    // The distance is measured from the value last stored, not from the one last seen. 0.303 is
    // only 0.0015 past the previous reading but 0.003 past the stored 0.3, so it gets through.
    // Measured from the last reading, a slow drift would never be drawn.
    proc.shownPos[0].store(0.303f);
    editor->timerCallback();
    EXPECT_FLOAT_EQ(editor->waveScreen.position[0], 0.303f);

    proc.shownWarp[1].store(-0.5f);
    // A table change is taken over whole, with no threshold, in the same tick as the warp.
    setPlain("btable", 6.0f);
    editor->timerCallback();
    EXPECT_FLOAT_EQ(editor->waveScreen.warp[1], -0.5f);
    EXPECT_EQ(editor->waveScreen.tableIndex[1], 6);
}

TEST_F(Editor, WindowScalesAtAFixedAspectRatioWithinLimits)
{
    EXPECT_EQ(editor->getWidth(), 1120);
    EXPECT_EQ(editor->getHeight(), 900);
    editor->setSize(560, 450);
    // The controls keep their design coordinates and the body's transform does the scaling: 560 /
    // 1120 = 0.5.
    EXPECT_FLOAT_EQ(editor->body.getTransform().mat00, 0.5f);
    auto* constrainer = editor->getConstrainer();
    EXPECT_EQ(constrainer->getMinimumWidth(), 560);
    EXPECT_EQ(constrainer->getMaximumHeight(), 1800);
    EXPECT_DOUBLE_EQ(constrainer->getFixedAspectRatio(), 1120.0 / 900.0);

    juce::Rectangle<int> wanted(0, 0, 300, 900);
    // The four flags say which edges are being dragged, in the order top, left, bottom, right;
    // this is the bottom right corner. The 300 asked for is below the minimum width of 560.
    constrainer->checkBounds(wanted, editor->getBounds(), { 0, 0, 4000, 4000 }, false, false, true, true);
    EXPECT_GE(wanted.getWidth(), 560);
    EXPECT_NEAR(double(wanted.getWidth()) / wanted.getHeight(), 1120.0 / 900.0, 0.01);
}

TEST_F(Editor, PaintedPixelsAtFullAndHalfSize)
{
    for (const float scale : { 1.0f, 0.5f })
    {
        SCOPED_TRACE(scale);
        editor->setSize(int(1120 * scale), int(900 * scale));
        editor->timerCallback();
        const juce::Image image = snapshot(*editor);
        // Points are given in design pixels and scaled to the image, so the same checks serve both
        // sizes.
        auto at = [&](float x, float y) { return image.getPixelAt(int(x * scale), int(y * scale)); };

        EXPECT_TRUE(near(at(5, 500), colours::bg));
        EXPECT_TRUE(near(at(40, 430), colours::panel));                         // OSC A panel below its controls
        if (scale == 1.0f)   // one design pixel high: only whole at full size
        {
            EXPECT_TRUE(near(at(30, 285), blend(colours::panel, withAlphaByte(colours::accent, 0x99)), 12));
        }
        EXPECT_TRUE(near(at(385, 31), blend(colours::bg, withAlphaByte(colours::accent, 0x26)), 8));   // silent light
        // OSC A's highlighted trace at a quarter cycle of the front sine: cyan on the left...
        const auto left = brightestNear(image, (14 + 43.2f + 89.1f) * scale, (64 + 152 - 24.7f) * scale);
        // The point probed above is built from the screen's origin at 14, 64. 43.2 is the front
        // trace's left margin, 89.1 is a quarter of its 356.4 width, 152 is its zero line and 24.7
        // the height of a full-scale sample. A sine peaks at a quarter cycle, so the trace is 24.7
        // above the zero line there.
        EXPECT_GT(left.getGreen(), 150);
        EXPECT_LT(left.getRed(), left.getGreen() - 60);
        // ...and violet on the right (OSC B shows VOWEL at 30 %: look for its colour in the panel).
        bool violetFound = false;
        // Scans the right half of the wave screen, 540 pixels wide from 566, and stops at the
        // first pixel of the right colour, since the trace's exact place does not matter here.
        for (int y = 64; y < 254 && !violetFound; ++y)
            for (int x = 566; x < 1106 && !violetFound; ++x)
            {
                const auto c = at(float(x), float(y));
                violetFound = c.getRed() > 200 && c.getBlue() > 180 && c.getGreen() < 160;
            }
        EXPECT_TRUE(violetFound);
    }
}

TEST(WaveScreenPaint, HighlightedTraceLiesOnTheCurrentWarpedFrame)
{
    const zarvo::Bank& bank = zarvo::Bank::get();
    WaveScreen screen;
    screen.setSize(1092, 190);
    // No editor feeds this screen, so the test fills in the table, position and warp itself. Table
    // 0 goes to both halves.
    screen.tableIndex[0] = screen.tableIndex[1] = 0;
    // The drawing's geometry, repeated here so that expected points can be computed: c is the
    // width of one half, dx and dy the shift from one frame to the next, xs and yb the front
    // trace's left end and zero line, A the height of a sample of 1 and L the trace's length.
    // These must change together with the drawing code.
    const float c = 540.0f, dx = 0.013f * c, dy = 0.036f * 190.0f, xs = 0.08f * c, yb = 152.0f, A = 24.7f, L = 0.66f * c;

    struct Case { float position; float warp; int j; };
    // j counts 96 steps along the trace, and the values are chosen so that the warp matters. At
    // warp 1, j = 72 is 0.75 of the way, and 0.75^4 is about 0.316, so the trace shows sample 324
    // or so, high on the sine, where the unwarped trace would show its trough at 768.
    const Case cases[] = {
        { 0.0f, 0.0f, 24 }, { 1.0f, 0.0f, 24 }, { 0.5f, 0.0f, 24 }, { 0.0f, 1.0f, 72 }, { 0.0f, -1.0f, 12 }, { 0.5f, 1.0f, 80 },
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(testing::Message() << k.position << " warp " << k.warp);
        screen.position[0] = k.position;
        screen.warp[0] = k.warp;
        const juce::Image image = snapshot(screen);
        const float fp = k.position * 15.0f;
        // Finds the two frames around the position. 0.5 gives fp = 7.5 and frames 7 and 8, mixed
        // half and half. At 1.0, fp is 15 and both become 15, so the last frame is used and
        // nothing past it is read.
        const int lo = std::min(int(fp), 15), hi = std::min(int(fp), 14) + 1;
        const int n = WaveScreen::sampleIndexAt(k.j, k.warp);
        const float v = bank.frame(0, lo, 0)[n] + (bank.frame(0, hi, 0)[n] - bank.frame(0, lo, 0)[n]) * (fp - float(lo));
        const float x = xs + fp * dx + float(k.j) * L / 96.0f;
        // Screen y grows downwards, so later frames and positive samples are both subtracted.
        const float y = yb - fp * dy - v * A;
        const auto pixel = brightestNear(image, x, y);
        EXPECT_GT(pixel.getGreen(), 150) << x << "," << y;
        EXPECT_LT(pixel.getRed(), 200);

        // Where the trace would be without the warp, nothing bright is drawn.
        const int plain = WaveScreen::sampleIndexAt(k.j, 0.0f);
        const float vPlain = bank.frame(0, lo, 0)[plain] + (bank.frame(0, hi, 0)[plain] - bank.frame(0, lo, 0)[plain]) * (fp - float(lo));
        const float yPlain = yb - fp * dy - vPlain * A;
        // Checked where the two curves are more than 6 pixels apart. Closer than that, the probe
        // could pick up the real trace; without a warp both points are the same and the check is
        // skipped.
        if (std::fabs(yPlain - y) > 6.0f)
        {
            EXPECT_LT(brightestNear(image, x, yPlain).getGreen(), 120) << x << "," << yPlain;
        }
    }

    // The end of the trace would map to 1024, one past the last sample, so it is held at 1023.
    EXPECT_EQ(WaveScreen::sampleIndexAt(96, 0.0f), 1023);
    EXPECT_EQ(WaveScreen::sampleIndexAt(48, 0.0f), 512);
    EXPECT_EQ(WaveScreen::sampleIndexAt(48, 1.0f), 64);     // u^4: the first half shows a sixteenth
    // A negative warp is the mirror image of a positive one: halfway along it has 64 samples left,
    // where warp 1 has covered 64.
    EXPECT_EQ(WaveScreen::sampleIndexAt(48, -1.0f), 1024 - 64);
}

TEST(EditorLifetime, OpeningAndClosingWhileAudioRendersIsSafe)
{
    // Declared before the thread, which refers to it, and so destroyed after it.
    MivoProcessor proc;
    proc.prepareToPlay(48000.0, 256);
    std::atomic<bool> running { true };
    // Renders blocks without pause on a second thread while this one opens and closes editors, so
    // the two meet at many different points of a block and of an editor's life.
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, 256);
        juce::MidiBuffer midi;
        int block = 0;
        while (running.load())
        {
            // The buffer is reused, so old events are cleared, or they would be played again in
            // every block. A note starts at block 0 of each 40 and all notes end at block 20,
            // which keeps voices starting and stopping.
            midi.clear();
            if (block % 40 == 0) midi.addEvent(juce::MidiMessage::noteOn(1, 48 + block % 24, juce::uint8(100)), 0);
            if (block % 40 == 20) midi.addEvent(juce::MidiMessage::allNotesOff(1), 0);
            proc.processBlock(buffer, midi);
            ++block;
        }
    });
    for (int i = 0; i < 50; ++i)
    {
        // The caller owns the editor it gets. The pointer lets it go at the end of each round, so
        // the next round builds a new one instead of getting the old one back.
        std::unique_ptr<juce::AudioProcessorEditor> editor(proc.createEditorIfNeeded());
        ASSERT_NE(editor, nullptr);
        dynamic_cast<MivoEditor&>(*editor).timerCallback();
        // Painting reads the shown values while the audio thread may be writing them, which
        // opening and closing alone would not exercise.
        snapshot(*editor);
    }
    // The thread ends before this function's locals go, since it uses both `running` and `proc` by
    // reference.
    running.store(false);
    audio.join();
    // A closed editor must also have signed off from the processor, or the processor would keep a
    // pointer to a destroyed object.
    EXPECT_EQ(proc.getActiveEditor(), nullptr);
}

TEST(EditorSize, OpensAtTheLargestSizeOfTheDesignRatioThatFitsTheScreen)
{
    // The usable area is the display less its panels. A plug-in keeps room
    // for a host's window frame and toolbar, the app for its title bars.
    struct Case { juce::Rectangle<int> usable; int remembered; bool app; juce::Rectangle<int> expected; };
    // The expected sizes keep back 90 pixels of height for a plug-in and 56 for the app. 738 - 90
    // = 648 high gives 648 * 1120 / 900 = 806 wide; 768 - 56 = 712 gives 886. The 480-pixel screen
    // would leave 390, below the minimum of 450, so the minimum wins there even though it may not
    // leave the usual room.
    const Case cases[] = {
        { { 0, 0, 1920, 1050 }, 0, false, { 0, 0, 1120, 900 } },      // fits: the design size
        { { 0, 0, 1366, 738 }, 0, false, { 0, 0, 806, 648 } },        // 1366 x 768 with a panel
        { { 0, 0, 1280, 770 }, 0, false, { 0, 0, 846, 680 } },        // 1280 x 800 with a panel
        { { 0, 0, 800, 480 }, 0, false, { 0, 0, 560, 450 } },         // never below the minimum
        { { 0, 0, 1920, 1050 }, 728, false, { 0, 0, 728, 585 } },     // the size the user chose
        { { 0, 0, 1366, 738 }, 2000, false, { 0, 0, 806, 648 } },     // ...as far as the screen allows
        { {}, 3000, false, { 0, 0, 2240, 1800 } },                    // no display known: only the limits
        { { 0, 0, 1366, 768 }, 0, true, { 0, 0, 886, 712 } },         // the app on a laptop
        { { 0, 0, 1024, 600 }, 0, true, { 0, 0, 676, 543 } },         // the app on a netbook
        { { 0, 0, 1920, 1080 }, 1210, true, { 0, 0, 1210, 972 } },    // a chosen width that fits comes back
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.usable.toString() + " remembered " + juce::String(c.remembered) + (c.app ? " app" : " plug-in"));
        EXPECT_EQ(MivoEditor::initialSize(c.usable, c.remembered, c.app), c.expected);
        if (!c.usable.isEmpty())
        {
            // A remembered width of 1 << 20 is wider than any screen in the list, so the screen
            // and the upper limit alone decide, which is what largestSize() should give.
            EXPECT_EQ(MivoEditor::largestSize(c.usable, c.app), MivoEditor::initialSize(c.usable, 1 << 20, c.app));
        }
    }
}

TEST_F(Editor, ASizeSetFromOutsideGivesTheLargestThatFitsInIt)
{
    // A window manager or a host sets width and height at once: the editor
    // must fit in both, not keep the width and overflow the height.
    auto* constrainer = editor->getConstrainer();
    struct Case { const char* what; juce::Rectangle<int> asked; bool top, left, bottom, right; };
    const Case cases[] = {
        { "set from outside", { 0, 0, 1200, 574 }, false, false, false, false },
        { "corner dragged", { 0, 0, 1200, 574 }, false, false, true, true },
        { "taller than wide", { 0, 0, 700, 1500 }, false, false, true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        juce::Rectangle<int> got = c.asked;
        // The first case passes no dragged edge at all, which is how a size set from outside
        // looks. 1200 x 574 must come back about 714 wide, since 574 * 1120 / 900 is 714; 700 x
        // 1500 keeps its width instead.
        constrainer->checkBounds(got, editor->getBounds(), { 0, 0, 4000, 4000 }, c.top, c.left, c.bottom, c.right);
        EXPECT_LE(got.getWidth(), c.asked.getWidth());
        EXPECT_LE(got.getHeight(), c.asked.getHeight());
        // One side must stay exactly as asked, or the result would fit but be smaller than it
        // needs to be.
        EXPECT_TRUE(got.getWidth() == c.asked.getWidth() || got.getHeight() == c.asked.getHeight());
        EXPECT_NEAR(double(got.getWidth()) / got.getHeight(), 1120.0 / 900.0, 0.01);
    }
    // Dragging one edge alone still moves the other with it.
    juce::Rectangle<int> wider { 0, 0, 1400, 900 };
    constrainer->checkBounds(wider, editor->getBounds(), { 0, 0, 4000, 4000 }, false, false, false, true);
    EXPECT_EQ(wider.getWidth(), 1400);
    // With one edge dragged, that side leads and the other may grow past what was asked: 1400 *
    // 900 / 1120 = 1125.
    EXPECT_EQ(wider.getHeight(), 1125);
}

TEST(EditorText, GrowsToStayLegibleInSmallWindowsOnly)
{
    // The arguments are the design height, the window's scale and the most the text's room allows.
    // Text is held at 8 pixels on the screen: at 0.7, 10.5 would show as 7.35, so it grows to 8 /
    // 0.7, about 11.4. At 0.5 it would need 16, and the room stops it at 13.
    EXPECT_FLOAT_EQ(legibleHeight(10.5f, 1.0f, 13.0f), 10.5f);    // the design size
    EXPECT_FLOAT_EQ(legibleHeight(10.5f, 2.0f, 13.0f), 10.5f);    // never smaller when larger
    EXPECT_FLOAT_EQ(legibleHeight(10.5f, 0.7f, 13.0f), 8.0f / 0.7f);   // 8 px on the screen
    EXPECT_FLOAT_EQ(legibleHeight(10.5f, 0.5f, 13.0f), 13.0f);    // as far as its room allows
}

TEST(EditorSize, RemembersTheWidthTheUserLastChose)
{
    const juce::File settings = MivoEditor::settingsFile();
    // A file left by an earlier run would make the first check below fail.
    settings.deleteFile();
    MivoProcessor proc;
    {
        // Opened and closed at once. Building an editor also sets its size, and that must not be
        // taken for a choice of the user's.
        MivoEditor untouched(proc);
    }
    EXPECT_FALSE(settings.exists());   // nothing chosen, nothing written
    {
        // The inner scope closes this editor before the file is looked for and before the next
        // editor reads it.
        MivoEditor editor(proc);
        editor.setSize(840, 675);
    }
    EXPECT_TRUE(settings.existsAsFile());
    MivoEditor again(proc);
    EXPECT_EQ(again.getWidth(), 840);
    EXPECT_EQ(again.getHeight(), 675);
    // Removed again, so that editors in later tests open at the design size.
    settings.deleteFile();
}

TEST_F(Editor, AWindowForcedOffItsRatioShowsTheWholeCanvasCentred)
{
    struct Case { int w, h; float scale, dx, dy; };
    // The scale is the smaller of the two ratios, and what is left over is split evenly. At 1400 x
    // 900 the height allows 1.0, leaving (1400 - 1120) / 2 = 140 on each side. At 300 x 200 the
    // height decides again: 200 / 900 makes the canvas about 249 wide, with some 25.6 beside it.
    for (const Case c : { Case { 1400, 900, 1.0f, 140.0f, 0.0f }, Case { 1120, 1200, 1.0f, 0.0f, 150.0f },
                          Case { 300, 200, 200.0f / 900.0f, (300.0f - 1120.0f * 200.0f / 900.0f) / 2.0f, 0.0f } })
    {
        SCOPED_TRACE(juce::String(c.w) + " x " + juce::String(c.h));
        // setSize() does not ask the constrainer, so sizes off the ratio or below the minimum
        // reach the editor, as they can from a host that ignores its limits.
        editor->setSize(c.w, c.h);
        const auto t = editor->body.getTransform();
        EXPECT_FLOAT_EQ(t.mat00, c.scale);
        EXPECT_FLOAT_EQ(t.mat11, c.scale);
        // mat00 and mat11 hold the scale, mat02 and mat12 the offset of the canvas in window
        // pixels.
        EXPECT_NEAR(t.mat02, c.dx, 1e-3f);
        EXPECT_NEAR(t.mat12, c.dy, 1e-3f);
        const auto image = snapshot(*editor);
        EXPECT_TRUE(near(image.getPixelAt(2, 2), colours::bg));   // the margin is the window's own colour
    }
}

TEST_F(Editor, EverySelectorShowsItsWholeChoiceNames)
{
    float smallest = 12.0f;
    for (auto* c : editor->controls)
    {
        // Knobs have a selector too, but a hidden one, so they are passed over.
        if (!c->isChoice()) continue;
        SCOPED_TRACE(c->info->id);
        auto& box = c->selector;
        const juce::Font font = editor->look.getComboBoxFont(box);
        // Keeps the smallest font in use. The look picks a font for each box, and narrow boxes get
        // a smaller one, so names could be made to fit by shrinking them out of sight; the check
        // after the loop prevents that.
        smallest = std::min(smallest, font.getHeight());
        // The name's room: the box less the arrow's zone and the label's border.
        const float room = float(box.getWidth() - 14 - 1 - 3);
        // The narrow btable is the tight case: 73 wide, its box is 69 and leaves 51 for a name.
        // The 0.01 allows for rounding in the measured width.
        for (int i = 0; i < box.getNumItems(); ++i)
            EXPECT_LE(font.getStringWidthFloat(box.getItemText(i)), room + 0.01f) << box.getItemText(i);
    }
    EXPECT_GE(smallest, 9.0f);   // still legible at the design size

    juce::Label label;
    const auto options = editor->look.getOptionsForComboBoxPopupMenu(editor->presetBox, label);
    // The 43 rows are the 35 programs and their 8 headings.
    EXPECT_GT(options.getMaximumNumColumns(), 1);   // 43 rows spread over columns on a small screen
}

namespace
{
juce::MouseEvent mouseEvent(juce::Component& c, juce::ModifierKeys mods, juce::Point<float> at, bool dragged = false)
{
    // The press position is the component's centre, so an `at` away from the centre reads as a
    // drag of that distance. The component stands as both the receiver and the origin of the
    // event.
    return { juce::Desktop::getInstance().getMainMouseSource(), at, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c,
             juce::Time::getCurrentTime(), c.getLocalBounds().getCentre().toFloat(), juce::Time::getCurrentTime(), 1, dragged };
}

juce::StringArray itemNames(const juce::PopupMenu& menu)
{
    juce::StringArray names;
    // Lists the top level and leaves sub-menus closed; separators are dropped, headings are kept.
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        if (!it.getItem().isSeparator)
            names.add(it.getItem().text);
    return names;
}

void press(juce::TextEditor& field, const juce::String& text, int key)
{
    // The text is set without a change message and the key goes straight to the field, so no
    // keyboard focus is needed.
    field.setText(text, false);
    field.keyPressed(juce::KeyPress(key));
}
} // namespace

TEST_F(Editor, AControlsMenuOffersATypedValueAndItsDefault)
{
    auto& cutoff = control("cutoff");
    EXPECT_EQ(itemNames(cutoff.buildMenu()),
              juce::StringArray({ "Type a value...", "Reset to default", "Learn MIDI CC", "Keep MIDI CCs for new instances" }));
    EXPECT_EQ(itemNames(control("ftype").buildMenu()),
              juce::StringArray({ "Reset to default", "Learn MIDI CC", "Keep MIDI CCs for new instances" }));

    // Learning: the item is ticked and the knob says it waits; once learned, it can be forgotten.
    const int index = zarvo::paramIndex("cutoff");
    proc.midiLearn.learn(index);
    {
        // The menu is kept in a variable because the iterator points into it; a temporary would be
        // gone before the loop below.
        const auto menu = cutoff.buildMenu();
        juce::PopupMenu::MenuItemIterator learnItem(menu);
        while (learnItem.next() && learnItem.getItem().text != "Learn MIDI CC") {}
        EXPECT_TRUE(learnItem.getItem().isTicked);
    }
    editor->timerCallback();
    EXPECT_EQ(cutoff.valueLabel.getText(), "move a CC");
    // The controller's value goes into this scratch array and not into the parameter. The message
    // still completes the learning, so the label returns from its prompt to the unchanged 6.00
    // kHz.
    float params[zarvo::kNumParams] = {};
    proc.midiLearn.handleController(74, 64, params);
    editor->timerCallback();
    EXPECT_EQ(cutoff.valueLabel.getText(), "6.00 kHz");
    EXPECT_TRUE(itemNames(cutoff.buildMenu()).contains("Forget MIDI CC 74"));
    proc.midiLearn.forget(index);

    setPlain("cutoff", 900.0f);
    const auto menu = cutoff.buildMenu();
    juce::PopupMenu::MenuItemIterator it(menu);
    while (it.next() && it.getItem().text != "Reset to default") {}
    // Calling the item's action does what choosing it would, without opening the menu.
    it.getItem().action();
    EXPECT_NEAR(cutoff.param->convertFrom0to1(cutoff.param->getValue()), 6000.0f, 0.5f);

    // Right button: the menu, not a drag; Ctrl-click: the value field.
    int menus = 0;
    // Replaces the handler that would open a menu, so the test can count requests for one.
    cutoff.knob.onMenu = [&](const juce::MouseEvent&) { ++menus; };
    const float before = cutoff.param->getValue();
    const auto centre = cutoff.knob.getLocalBounds().getCentre().toFloat();
    cutoff.knob.mouseDown(mouseEvent(cutoff.knob, juce::ModifierKeys::rightButtonModifier, centre));
    // A drag of 40 pixels upwards would turn the knob if the right button's press had started one,
    // so the value is compared exactly and not within a tolerance.
    cutoff.knob.mouseDrag(mouseEvent(cutoff.knob, juce::ModifierKeys::rightButtonModifier, centre.translated(0, -40), true));
    cutoff.knob.mouseUp(mouseEvent(cutoff.knob, {}, centre.translated(0, -40), true));
    EXPECT_EQ(menus, 1);
    EXPECT_EQ(cutoff.param->getValue(), before);
    const auto ctrl = juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier);
    cutoff.knob.mouseDown(mouseEvent(cutoff.knob, ctrl, centre));
    cutoff.knob.mouseUp(mouseEvent(cutoff.knob, {}, centre));
    EXPECT_TRUE(cutoff.valueEntryShown());
    EXPECT_EQ(cutoff.param->getValue(), before);
}

TEST_F(Editor, ATypedValueAppliesOnReturnAndNothingElseDoes)
{
    auto& cutoff = control("cutoff");
    auto plain = [&] { return cutoff.param->convertFrom0to1(cutoff.param->getValue()); };
    cutoff.showValueEntry();
    ASSERT_TRUE(cutoff.valueEntryShown());
    // The field opens with the text the label shows, unit included, so a typed value may carry a
    // unit or leave it out.
    EXPECT_EQ(cutoff.valueEntry.getText(), "6.00 kHz");
    press(cutoff.valueEntry, "2.5k", juce::KeyPress::returnKey);
    EXPECT_NEAR(plain(), 2500.0f, 0.5f);
    EXPECT_FALSE(cutoff.valueEntryShown());
    EXPECT_EQ(cutoff.valueLabel.getText(), "2.50 kHz");

    cutoff.showValueEntry();
    // The text is a valid value, so it is the Escape key and not a failed reading that leaves 2500
    // in place.
    press(cutoff.valueEntry, "800", juce::KeyPress::escapeKey);
    EXPECT_NEAR(plain(), 2500.0f, 0.5f);
    EXPECT_FALSE(cutoff.valueEntryShown());

    // Text it cannot read: the value stays and the field shows the range.
    cutoff.showValueEntry();
    press(cutoff.valueEntry, "bright", juce::KeyPress::returnKey);
    EXPECT_NEAR(plain(), 2500.0f, 0.5f);
    EXPECT_TRUE(cutoff.valueEntryShown());
    EXPECT_EQ(cutoff.valueEntry.getText(), "20 Hz to 20.00 kHz");
    // The field is still open from the refused text, so a second try needs no new
    // showValueEntry().
    press(cutoff.valueEntry, "400 Hz", juce::KeyPress::returnKey);
    EXPECT_NEAR(plain(), 400.0f, 0.5f);

    // A typed value is one gesture for the host, and the other controls stay as they were.
    struct Gestures : juce::AudioProcessorParameter::Listener
    {
        int begun = 0, ended = 0;
        void parameterValueChanged(int, float) override {}
        // The conditional picks which of the two counters is raised.
        void parameterGestureChanged(int, bool starting) override { ++(starting ? begun : ended); }
    } gestures;
    auto& volume = control("volume");
    volume.param->addListener(&gestures);
    volume.showValueEntry();
    press(volume.valueEntry, "-3 dB", juce::KeyPress::returnKey);
    // The listener is a local object and the parameter outlives it, so it must be taken off before
    // this function ends.
    volume.param->removeListener(&gestures);
    EXPECT_EQ(gestures.begun, 1);
    EXPECT_EQ(gestures.ended, 1);
    EXPECT_NEAR(volume.param->convertFrom0to1(volume.param->getValue()), -3.0f, 1e-4f);
    EXPECT_NEAR(plain(), 400.0f, 0.5f);
}

TEST_F(Editor, UndoAndRedoStepThroughTheEditorsGesturesOnly)
{
    auto& history = proc.history;
    auto plain = [&](const char* id) {
        auto* p = proc.apvts.getParameter(id);
        return p->convertFrom0to1(p->getValue());
    };
    // Whatever is set between the begin and the end of a gesture becomes one step of the history,
    // however many values it passes through.
    auto drag = [&](const char* id, std::initializer_list<float> values) {   // as a knob's attachment does
        auto* p = proc.apvts.getParameter(id);
        p->beginChangeGesture();
        for (const float v : values) p->setValueNotifyingHost(p->convertTo0to1(v));
        p->endChangeGesture();
    };
    const juce::KeyPress undo('z', juce::ModifierKeys::commandModifier, 0);
    const juce::KeyPress redo('z', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier, 0);
    const juce::KeyPress redoToo('y', juce::ModifierKeys::commandModifier, 0);

    // Three steps are built up here: the drag, the typed value and the program. The change of reso
    // lies between them but opens no gesture, so it adds none.
    drag("cutoff", { 5000.0f, 3000.0f, 1200.0f });                   // one drag, one step
    control("volume").showValueEntry();
    press(control("volume").valueEntry, "-4 dB", juce::KeyPress::returnKey);
    setPlain("reso", 0.7f);                                        // the host's automation: no step
    editor->nextButton.onClick();                                  // a program: one step
    ASSERT_EQ(proc.getCurrentProgram(), 1);
    const float programCutoff = plain("cutoff");

    EXPECT_TRUE(editor->keyPressed(undo));
    // Undoing the program brings back its number and the edited sound from just before it, not
    // program 0 as it loads.
    EXPECT_EQ(proc.getCurrentProgram(), 0);
    EXPECT_NEAR(plain("cutoff"), 1200.0f, 0.5f);
    EXPECT_NEAR(plain("volume"), -4.0f, 1e-4f);
    EXPECT_TRUE(editor->keyPressed(undo));
    EXPECT_NEAR(plain("volume"), -6.0f, 1e-4f);   // its default
    EXPECT_NEAR(plain("cutoff"), 1200.0f, 0.5f);
    // The oldest step goes back to the cutoff from before the drag, passing over the 3000 and 5000
    // it went through.
    EXPECT_TRUE(editor->keyPressed(undo));
    EXPECT_NEAR(plain("cutoff"), 6000.0f, 0.5f);
    EXPECT_NEAR(plain("reso"), 0.7f, 1e-4f);                       // automation stays as it was
    EXPECT_FALSE(history.canUndo());

    EXPECT_TRUE(editor->keyPressed(redo));
    EXPECT_NEAR(plain("cutoff"), 1200.0f, 0.5f);
    // Both shortcuts for redo are used in turn, and they walk the same list of steps.
    EXPECT_TRUE(editor->keyPressed(redoToo));
    EXPECT_NEAR(plain("volume"), -4.0f, 1e-4f);
    EXPECT_TRUE(editor->keyPressed(redo));
    EXPECT_EQ(proc.getCurrentProgram(), 1);
    EXPECT_NEAR(plain("cutoff"), programCutoff, 0.5f);
    EXPECT_FALSE(history.canRedo());

    // A new edit after an undo ends the redo; other keys are not taken.
    history.undo();
    drag("alvl", { 0.3f });
    EXPECT_FALSE(history.canRedo());
    EXPECT_FALSE(editor->keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
    EXPECT_FALSE(editor->keyPressed(juce::KeyPress(' ')));
    EXPECT_TRUE(editor->keyPressed(juce::KeyPress(juce::KeyPress::tabKey)));   // from no control, Tab goes nowhere

    // A restored state starts a new history.
    juce::MemoryBlock state;
    proc.getStateInformation(state);
    proc.setStateInformation(state.getData(), int(state.getSize()));
    // The edit of alvl was the last step before the restore. Were the old history still there,
    // this undo would take 0.3 back.
    editor->keyPressed(undo);
    EXPECT_NEAR(plain("alvl"), 0.3f, 1e-4f);
    EXPECT_FALSE(history.canUndo());
}

namespace
{
// The user's presets folder, empty for one test and removed after it.
struct PresetFolder
{
    const juce::File folder = zarvo::UserPresets::defaultFolder();
    PresetFolder() { folder.deleteRecursively(); }
    ~PresetFolder() { folder.deleteRecursively(); }
};

// Adds an empty presets folder to the editor fixture. The folder object is built after the base
// class, so the processor and editor already exist when the folder is emptied, and it is removed
// again before they go. header() ticks the timer first, because the name shown follows on the
// timer. gesture() differs from setPlain() in opening a gesture, which makes the change count as
// the user's edit.
struct EditorPresets : Editor
{
    PresetFolder presets;
    juce::String header()
    {
        editor->timerCallback();
        return editor->presetBox.getText();
    }
    Dialog* dialog(const juce::String& title)
    {
        // Gives null when no dialog is open and also when another one is, so a test that expects a
        // certain title fails on the wrong dialog.
        return editor->dialog != nullptr && editor->dialog->getName() == title ? editor->dialog.get() : nullptr;
    }
    void gesture(const char* id, float value)
    {
        auto* p = proc.apvts.getParameter(id);
        p->beginChangeGesture();
        p->setValueNotifyingHost(p->convertTo0to1(value));
        p->endChangeGesture();
    }
};

// An item by its text (headings left out), sub-menus included.
const juce::PopupMenu::Item* findItem(const juce::PopupMenu& menu, const juce::String& text)
{
    // The result points into the menu that was passed in. It is good while that menu lives and is
    // not assigned again, so look items up anew after each rebuild.
    for (juce::PopupMenu::MenuItemIterator it(menu, true); it.next();)
        if (it.getItem().text == text && !it.getItem().isSectionHeader)
            return &it.getItem();
    return nullptr;
}
} // namespace

TEST_F(EditorPresets, TheMenuListsTheUsersPresetsAfterTheFactoryPrograms)
{
    ASSERT_EQ(proc.saveUserPreset("Pads/Warm"), "");
    ASSERT_EQ(proc.saveUserPreset("Bright"), "");
    // Back to a factory program, so that the preset saved last is not the loaded one and the
    // commands on it start out disabled.
    proc.setCurrentProgram(0);

    auto menu = editor->buildPresetMenu();
    juce::StringArray top;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        if (!it.getItem().isSeparator)
            top.add(it.getItem().text);
    // 2 settings, 8 headings, 35 programs, the "User" heading, 2 entries of the user's and 5
    // commands: 53. The last factory program is therefore at 2 + 8 + 35 - 1 = 44. "Warm" is not
    // counted, since it sits inside the "Pads" sub-menu.
    ASSERT_EQ(top.size(), 2 + 8 + 35 + 1 + 2 + 5);
    EXPECT_EQ(juce::StringArray(top.begin(), 2), juce::StringArray({ "Tuning", "MPE" }));
    EXPECT_EQ(top[2], "Init");
    EXPECT_EQ(top[44], "Digital Swarm");   // the last factory program under "FX"
    EXPECT_EQ(juce::StringArray(top.begin() + 45, 8),
              juce::StringArray({ "User", "Pads", "Bright", "Save", "Save as...", "Rename...", "Delete...", "Show folder" }));
    EXPECT_TRUE(findItem(menu, "Init")->isTicked);
    for (const auto* name : { "Save", "Rename...", "Delete..." })
        EXPECT_FALSE(findItem(menu, name)->isEnabled) << name;   // nothing of the user's is loaded
    EXPECT_TRUE(findItem(menu, "Save as...")->isEnabled);
    ASSERT_NE(findItem(menu, "Pads")->subMenu, nullptr);

    findItem(menu, "Warm")->action();
    EXPECT_EQ(header(), "Warm");
    // Ticks and enabled states are fixed when a menu is built, so it is built again after each
    // change.
    menu = editor->buildPresetMenu();
    EXPECT_TRUE(findItem(menu, "Warm")->isTicked);
    // The sub-menu that holds the loaded preset is ticked as well, so it can be found from the top
    // level.
    EXPECT_TRUE(findItem(menu, "Pads")->isTicked);
    EXPECT_FALSE(findItem(menu, "Init")->isTicked);
    for (const auto* name : { "Save", "Rename...", "Delete..." })
        EXPECT_TRUE(findItem(menu, name)->isEnabled) << name;

    // With none of the user's, the menu says how to make one.
    presets.folder.deleteRecursively();
    EXPECT_NE(findItem(editor->buildPresetMenu(), "None yet: \"Save as...\" keeps the sound"), nullptr);
}

TEST_F(EditorPresets, TheMenuTunesTheInstrumentAndSwitchesMpe)
{
    auto menu = editor->buildPresetMenu();
    EXPECT_NE(findItem(menu, "Tuned to 12-TET"), nullptr);
    EXPECT_FALSE(findItem(menu, "Reset to 12-TET")->isEnabled);

    juce::TemporaryFile scale(".scl"), mapping(".kbm"), broken(".scl");
    // A scale file holds a description, the number of degrees and then the degrees; this one
    // divides the octave into five steps of 240 cents, ending on 2/1.
    scale.getFile().replaceWithText("Five\n5\n240.0\n480.0\n720.0\n960.0\n2/1\n");
    // In order: map size 0, notes 0 to 127, middle note 60, and reference note 69 at 440 Hz, then
    // the octave's degree. A size of 0 means keys map to degrees one after another.
    mapping.getFile().replaceWithText("0\n0\n127\n60\n69\n440.0\n0\n");
    broken.getFile().replaceWithText("Broken\n2\n3/2\n");
    // The flag tells a scale (true) from a keyboard mapping (false); the two are loaded one at a
    // time and the description names both.
    EXPECT_EQ(editor->loadTuningFile(scale.getFile(), true), "");
    EXPECT_EQ(editor->loadTuningFile(mapping.getFile(), false), "");
    const auto name = scale.getFile().getFileNameWithoutExtension() + " / " + mapping.getFile().getFileNameWithoutExtension();
    EXPECT_EQ(proc.tuning.describe(), name);
    EXPECT_TRUE(editor->loadTuningFile(broken.getFile(), true).contains("names 2 degrees but lists 1"));
    EXPECT_EQ(proc.tuning.describe(), name) << "a file refused changes nothing";
    menu = editor->buildPresetMenu();
    EXPECT_NE(findItem(menu, "Tuned to " + name), nullptr);
    findItem(menu, "Reset to 12-TET")->action();
    EXPECT_EQ(proc.tuning.describe(), "12-TET");
    EXPECT_TRUE(proc.tuning.isEqualTemperament());

    menu = editor->buildPresetMenu();
    EXPECT_FALSE(findItem(menu, "Play MPE")->isTicked);
    // The menu just built shows the switch off; its action turns MPE on, and a new menu is needed
    // to see the zone and the expression items.
    findItem(menu, "Play MPE")->action();
    EXPECT_TRUE(proc.mpe.enabled);
    menu = editor->buildPresetMenu();
    EXPECT_TRUE(findItem(menu, "Play MPE")->isTicked);
    EXPECT_NE(findItem(menu, "Lower zone: 15 channels"), nullptr);
    // This points into the current menu, which is not built again before the pointer's last use.
    const auto* pressure = findItem(menu, "Pressure moves");
    ASSERT_NE(pressure, nullptr);
    EXPECT_TRUE(findItem(*pressure->subMenu, "Cutoff")->isTicked);
    findItem(*pressure->subMenu, "Volume")->action();
    EXPECT_EQ(proc.mpe.pressureTo.load(), int(zarvo::ExpressionTarget::volume));
    EXPECT_TRUE(findItem(*findItem(menu, "Slide moves")->subMenu, "Position")->isTicked);
    findItem(menu, "Play MPE")->action();
    EXPECT_FALSE(proc.mpe.enabled);
}

TEST_F(EditorPresets, TheHeaderNamesThePresetAndMarksItWhileEdited)
{
    // Id 4 is program 3. The star appears when the sound differs from what was loaded and goes
    // again when an undo brings it back.
    editor->presetBox.setSelectedId(4, juce::sendNotificationSync);
    EXPECT_EQ(header(), "Glass Ocean");
    gesture("cutoff", 900.0f);
    EXPECT_EQ(header(), "Glass Ocean *");
    proc.history.undo();
    EXPECT_EQ(header(), "Glass Ocean");
    EXPECT_EQ(editor->presetBox.getSelectedId(), 4);

    gesture("cutoff", 900.0f);
    // Saving takes the edited sound as the new reference, so the star goes without the cutoff
    // being put back.
    ASSERT_EQ(editor->saveUserPresetAs("Ocean Copy"), "");
    EXPECT_EQ(header(), "Ocean Copy");
    // "Save as" refuses a name in use even when it is the loaded preset's own; overwriting is left
    // to "Save", used below.
    EXPECT_TRUE(editor->saveUserPresetAs("Ocean Copy").contains("already exists"));
    gesture("reso", 0.6f);
    EXPECT_EQ(header(), "Ocean Copy *");
    ASSERT_EQ(editor->saveUserPreset(), "");
    EXPECT_EQ(header(), "Ocean Copy");
    ASSERT_EQ(editor->renameUserPreset("Ocean"), "");
    EXPECT_EQ(header(), "Ocean");
    ASSERT_EQ(editor->deleteUserPreset(), "");
    EXPECT_FALSE(proc.userPresets.fileOf("Ocean").exists());
    EXPECT_EQ(header(), "Ocean");   // the sound stays; "Save" would bring the file back
    // The fixture clears the presets folder, which does not cover the trash, so that is emptied
    // here.
    zarvo::userDataFolder().getParentDirectory().getChildFile("Trash").deleteRecursively();

    // The factory program shown is loaded afresh once a preset of the user's is.
    const int before = proc.selections;
    // Program 3 is still the processor's current program, though the sound now comes from a preset
    // of the user's. Comparing program numbers alone would ignore this choice, so the counter must
    // go up by one.
    editor->presetChosen(4);
    EXPECT_EQ(proc.selections, before + 1);
    EXPECT_EQ(header(), "Glass Ocean");
    editor->presetChosen(4);   // as it is: nothing
    EXPECT_EQ(proc.selections, before + 1);
}

TEST_F(EditorPresets, TheArrowsWalkTheFactoryProgramsThenTheUsersPresets)
{
    ASSERT_EQ(proc.saveUserPreset("A"), "");
    ASSERT_EQ(proc.saveUserPreset("C"), "");
    // Sorts between A and C, so the arrows meet it in both directions.
    proc.userPresets.fileOf("B").replaceWithText("not a preset");
    proc.setCurrentProgram(34);

    editor->nextButton.onClick();
    EXPECT_EQ(header(), "A");
    EXPECT_EQ(dialog("Preset passed over"), nullptr);
    editor->nextButton.onClick();
    EXPECT_EQ(header(), "C");   // B cannot be read: passed over, and said so
    EXPECT_NE(dialog("Preset passed over"), nullptr);
    // The walk is one ring: after the last of the user's presets comes program 0, and stepping
    // back from there returns to C.
    editor->nextButton.onClick();
    EXPECT_EQ(header(), "Init");
    editor->prevButton.onClick();
    EXPECT_EQ(header(), "C");
    // Two steps back from C: the first passes over B to A, the second leaves the user's presets
    // for the last factory program.
    editor->prevButton.onClick();
    editor->prevButton.onClick();
    // Program 34 comes last in the walk but not in the menu, where the last entry is "Digital
    // Swarm": the arrows follow program numbers, the menu follows categories.
    EXPECT_EQ(header(), "Glass Sync Pluck");
    EXPECT_EQ(proc.getCurrentProgram(), 34);
}

TEST_F(EditorPresets, TheDialogsSayWhatIsWrongAndAskAgain)
{
    auto menu = editor->buildPresetMenu();
    findItem(menu, "Save as...")->action();
    ASSERT_NE(dialog("Save preset"), nullptr);
    EXPECT_EQ(editor->dialog->getBounds(), editor->body.getLocalBounds());   // over the whole canvas
    EXPECT_EQ(editor->dialog->field.getText(), "Init");   // the name shown, to edit
    // The dialog refuses a slash, although saveUserPreset() on the processor accepts this same
    // text and makes a folder of it.
    editor->dialog->field.setText("Pads/Warm");
    editor->dialog->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    ASSERT_NE(dialog("Save preset"), nullptr);
    EXPECT_TRUE(editor->dialog->message.getText().contains("cannot hold a slash"));
    // The dialog showing the message hides its field; its title stays the same, so the title alone
    // does not tell the question from the answer.
    EXPECT_FALSE(editor->dialog->field.isVisible());
    editor->dialog->button.onClick();   // OK: asked again, with what was typed
    ASSERT_NE(dialog("Save preset"), nullptr);
    EXPECT_EQ(editor->dialog->field.getText(), "Pads/Warm");
    editor->dialog->field.setText("Warm");
    editor->dialog->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    EXPECT_EQ(editor->dialog, nullptr);
    EXPECT_EQ(header(), "Warm");
    EXPECT_TRUE(proc.userPresets.fileOf("Warm").existsAsFile());

    // Escape leaves everything as it was.
    menu = editor->buildPresetMenu();
    findItem(menu, "Rename...")->action();
    editor->dialog->field.setText("Cold");
    editor->dialog->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
    EXPECT_EQ(editor->dialog, nullptr);
    EXPECT_TRUE(proc.userPresets.fileOf("Warm").existsAsFile());

    menu = editor->buildPresetMenu();
    findItem(menu, "Delete...")->action();
    ASSERT_NE(dialog("Delete preset"), nullptr);
    EXPECT_EQ(editor->dialog->message.getText(), "Move \"Warm\" to the trash?");
    editor->dialog->cancelButton.onClick();
    EXPECT_TRUE(proc.userPresets.fileOf("Warm").existsAsFile());
    // Cancelling changed nothing, so the menu built before it still describes the state and its
    // item can be used again.
    findItem(menu, "Delete...")->action();
    editor->dialog->button.onClick();
    EXPECT_FALSE(proc.userPresets.fileOf("Warm").exists());
    zarvo::userDataFolder().getParentDirectory().getChildFile("Trash").deleteRecursively();
    editor->timerCallback();   // the closed dialogs go
}

TEST_F(EditorPresets, AThousandPresetsAreListedWithoutBeingRead)
{
    // The fixture has removed the folder, and the files below need it to exist.
    presets.folder.createDirectory();
    for (int i = 0; i < 1000; ++i)   // names alone are read: the files may hold anything
        presets.folder.getChildFile("Sound " + juce::String(i) + ".zwpreset").create();
    const auto menu = editor->buildPresetMenu();
    // The files lie directly in the folder, so their entries are at the top level and the iterator
    // need not enter sub-menus.
    int listed = 0;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        listed += it.getItem().text.startsWith("Sound ") ? 1 : 0;
    EXPECT_EQ(listed, 1000);
    EXPECT_NE(findItem(menu, "Sound 999"), nullptr);
}
