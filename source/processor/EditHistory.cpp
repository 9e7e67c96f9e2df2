/*
 * Turns edits into undo steps by comparing a snapshot of the parameters and preset taken before
 * with one taken after. Gestures and perform() both end in record(), while undo() and redo() move
 * done along steps and replay one step through apply(). While applying is set, the gesture
 * callback ignores the gestures that a replay or a performed edit sets off.
 */
#include "EditHistory.h"

EditHistory::EditHistory(juce::AudioProcessor& processor, LoadedPreset& loaded) : preset(loaded)
{
    const auto& all = processor.getParameters();
    for (int i = 0; i < zarvo::kNumParams && i < all.size(); ++i)
    {
        // Slots past the end of the processor's list stay null; take() reads those as 0.
        params[static_cast<size_t>(i)] = all[i];
        all[i]->addListener(this);
    }
}

EditHistory::~EditHistory()
{
    for (auto* p : params)
        if (p != nullptr)
            p->removeListener(this);
}

EditHistory::Snapshot EditHistory::take() const
{
    Snapshot s;
    for (size_t i = 0; i < params.size(); ++i)
        s.values[i] = params[i] != nullptr ? params[i]->getValue() : 0.0f;
    s.preset = preset.identity();
    return s;
}

void EditHistory::record(const Snapshot& before, const Snapshot& after)
{
    Step step;
    for (int i = 0; i < zarvo::kNumParams; ++i)
        if (before.values[static_cast<size_t>(i)] != after.values[static_cast<size_t>(i)])
            step.changes.push_back({ i, before.values[static_cast<size_t>(i)], after.values[static_cast<size_t>(i)] });
    if (before.preset != after.preset)
    {
        step.presetChanged = true;
        step.presetBefore = before.preset;
        step.presetAfter = after.preset;
    }
    if (step.changes.empty() && !step.presetChanged)
        return;   // a click that changed nothing
    steps.resize(done);   // a new edit ends what could be redone
    steps.push_back(std::move(step));
    // The 201st step pushes out the oldest, so done is read from the size afterwards.
    if (steps.size() > kMostSteps)
        steps.erase(steps.begin());
    done = steps.size();
}

void EditHistory::perform(const std::function<void()>& edit)
{
    dropIfStale();
    const Snapshot before = take();
    applying = true;   // the edit's own gestures belong to this one step
    edit();
    applying = false;
    record(before, take());
}

void EditHistory::apply(const Step& step, bool forwards)
{
    applying = true;
    for (const auto& change : step.changes)
    {
        // As a gesture, so that the host records it as an edit.
        auto* p = params[static_cast<size_t>(change.param)];
        // p is not null here: a null slot reads 0 in both snapshots and so yields no change.
        p->beginChangeGesture();
        p->setValueNotifyingHost(forwards ? change.after : change.before);
        p->endChangeGesture();
    }
    if (step.presetChanged)
        preset.setIdentity(forwards ? step.presetAfter : step.presetBefore);
    applying = false;
}

bool EditHistory::undo()
{
    dropIfStale();
    if (!canUndo())
        return false;
    // With done at 3, this reverts steps[2] and leaves done at 2, where redo() picks the same step
    // up again.
    apply(steps[--done], false);
    return true;
}

bool EditHistory::redo()
{
    dropIfStale();
    if (!canRedo())
        return false;
    apply(steps[done++], true);
    return true;
}

void EditHistory::dropIfStale()
{
    if (stale.exchange(false))
    {
        steps.clear();
        done = 0;
        openGestures = 0;
    }
}

void EditHistory::parameterGestureChanged(int, bool starting)
{
    // Gestures come from the editor, on the message thread; a host that
    // reports its own elsewhere is not the user's editor.
    if (applying || !juce::MessageManager::existsAndIsCurrentThread())
        return;
    dropIfStale();
    if (starting)
    {
        // Overlapping gestures become one step: the first to start takes the snapshot, the last to
        // end records.
        if (openGestures++ == 0)
            atGestureStart = take();
        return;
    }
    // An end without a counted start, such as after dropIfStale() zeroed the count mid-gesture, is
    // ignored.
    if (openGestures == 0)
        return;
    if (--openGestures == 0)
        record(atGestureStart, take());
}
