#pragma once

#include "LoadedPreset.h"
#include "ParamTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <vector>

// Undo and redo of what the user does in the editor: each gesture on a
// control (a drag, a typed value, a choice, a reset) and each preset loaded
// is one step, which also puts back the preset the header names. Only gestures are recorded, so the host's automation, a
// learned controller or a restored state never becomes a step, and undoing
// puts back only the parameters the step changed. Message thread only; it
// lives with the processor, so closing the editor keeps the history.
class EditHistory : private juce::AudioProcessorParameter::Listener
{
public:
    static constexpr size_t kMostSteps = 200;

    EditHistory(juce::AudioProcessor& processor, LoadedPreset& loaded);
    ~EditHistory() override;

    // An edit made outside a gesture, such as loading a preset: one step.
    void perform(const std::function<void()>& edit);
    bool undo();
    bool redo();
    bool canUndo() const { return done > 0; }
    bool canRedo() const { return done < steps.size(); }
    // A restored state (from any thread) makes the history meaningless:
    // it is dropped at the next use.
    void forget() { stale.store(true); }

private:
    struct Snapshot
    {
        std::array<float, zarvo::kNumParams> values {};   // normalised
        LoadedPreset::Identity preset;
    };
    struct Change
    {
        int param;
        float before, after;
    };
    struct Step
    {
        std::vector<Change> changes;
        bool presetChanged = false;
        LoadedPreset::Identity presetBefore, presetAfter;
    };

    Snapshot take() const;
    void record(const Snapshot& before, const Snapshot& after);
    void apply(const Step& step, bool forwards);
    void dropIfStale();
    void parameterValueChanged(int, float) override {}
    void parameterGestureChanged(int, bool starting) override;

    std::array<juce::AudioProcessorParameter*, zarvo::kNumParams> params {};
    LoadedPreset& preset;
    std::vector<Step> steps;
    size_t done = 0;          // steps[0..done) can be undone, the rest redone
    int openGestures = 0;
    Snapshot atGestureStart;
    bool applying = false;    // undo and redo make gestures of their own
    std::atomic<bool> stale { false };
};
