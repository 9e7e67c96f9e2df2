#pragma once

#include "MivoLook.h"
#include "WaveScreen.h"
#include "processor/MivoProcessor.h"

#include <juce_audio_utils/juce_audio_utils.h>

// The plug-in's window: a 1120 x 900 canvas scaled to the window, with the
// header, the wave display, twelve section panels holding one control per
// parameter, and the on-screen keyboard. Holds no sound state: controls are
// attached to parameters and everything else is polled on a timer.
class MivoEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    static constexpr int kDesignWidth = 1120;
    static constexpr int kDesignHeight = 900;

    // One parameter's labelled knob or selector.
    class Control : public juce::Component
    {
    public:
        Control(juce::AudioProcessorValueTreeState& state, const zarvo::ParamInfo& row);
        ~Control() override;
        void resized() override;

        bool isChoice() const noexcept { return info->choices != nullptr; }

        const zarvo::ParamInfo* info;
        juce::Label nameLabel;
        juce::Label valueLabel;
        juce::Slider knob;
        juce::ComboBox selector;
        juce::RangedAudioParameter* param = nullptr;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> knobAttachment;
        std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> selectorAttachment;
    };

    struct Section
    {
        juce::String title;
        juce::Array<Control*> members;
        juce::Rectangle<int> bounds;
    };

    explicit MivoEditor(MivoProcessor&);
    ~MivoEditor() override;

    void paint(juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    // The children, open to the tests that check layout and behaviour.
    MivoProcessor& synth;   // the base class keeps it as a plain AudioProcessor
    MivoLook look;
    juce::Component body;
    juce::OwnedArray<Control> controls;
    juce::Array<Section> sections;
    juce::ComboBox presetBox;
    juce::TextButton prevButton { "<" };
    juce::TextButton nextButton { ">" };
    juce::MidiKeyboardComponent keyboard;
    juce::TooltipWindow tooltipWindow;
    WaveScreen waveScreen;
    float lastLevel = 0.0f;
    int lastProgram = -1;

private:
    void layOut();
    void stepProgram(int delta);
    void selectProgram(int index);
    float scale() const noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MivoEditor)
};
