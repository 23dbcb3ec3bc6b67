#pragma once

#include "OnScreenKeyboard.h"
#include "PluginProcessor.h"
#include "SmoothSlider.h"
#include "SpaceSelector.h"
#include "VoiceSpaceView.h"

#include <juce_audio_utils/juce_audio_utils.h>

//==============================================================================
/** The instrument's window: header with the patch controls, knob panel, voice
    space and keyboard band. */
class QelvaneAudioProcessorEditor final : public juce::AudioProcessorEditor,
                                          private juce::ChangeListener,
                                          private juce::Timer
{
public:
    explicit QelvaneAudioProcessorEditor (QelvaneAudioProcessor&);
    ~QelvaneAudioProcessorEditor() override;

    //==============================================================================
    void paint (juce::Graphics&) override;
    void resized() override;

    //==============================================================================
    /** What "SAVE" does once a file has been chosen. */
    void savePatchTo (const juce::File& chosenFile);

    /** What "LOAD" does once a file has been chosen. */
    void loadPatchFrom (const juce::File& chosenFile);

    /** "RANDOMIZE", with the generator given. */
    void randomisePatch (juce::Random&);

    /** The short message shown after a patch file could not be saved or loaded, or a
        saved state was refused; empty otherwise. */
    juce::String getStatusMessage() const { return statusLabel.getText(); }

    SpaceSelector& getSpaceSelector() { return spaceSelector; }


private:
    //==============================================================================
    struct Knob
    {
        const char* parameterId;
        const char* caption;
        SmoothSlider& slider;
        juce::Label& label;
    };

    /** The fifteen knobs in parameter order. */
    std::array<Knob, 15> knobsInParameterOrder();

    void configureKnob (SmoothSlider&, juce::Label&, const juce::String& caption);
    void configureCaption (juce::Label&, const juce::String& caption);
    void savePatch();
    void loadPatch();
    static constexpr int statusMessageMilliseconds = 4000;
    void showStatus (const juce::String& message, int milliseconds = statusMessageMilliseconds);
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void timerCallback() override;

    //==============================================================================
    QelvaneAudioProcessor& processorRef;

    VoiceSpaceView voiceSpace;
    SpaceSelector spaceSelector;
    OnScreenKeyboard keyboard;
    juce::ComboBox patchBox, waveformBox, waveform2Box;
    juce::TextButton randomizeButton { "RANDOMIZE" }, saveButton { "SAVE" }, loadButton { "LOAD" };
    juce::Label osc1Label, osc2Label, keyHintLabel;

    SmoothSlider oscMixSlider, detuneSlider, noiseSlider, attackSlider, decaySlider, sustainSlider,
                 releaseSlider, cutoffSlider, resonanceSlider, filterEnvSlider, driveSlider,
                 spreadSlider, depthSlider, motionSlider, gainSlider;

    juce::Label attackLabel, decayLabel, sustainLabel, releaseLabel, cutoffLabel, resonanceLabel,
                oscMixLabel, detuneLabel, noiseLabel, filterEnvLabel, driveLabel, spreadLabel,
                depthLabel, motionLabel, gainLabel;

    // Reports a patch file that could not be written or read, or a refused
    // state; it sits in the header's free middle and clears itself.
    juce::Label statusLabel;

    // Bound only once their boxes are filled, so they show the current choice at once.
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> waveformAttachment, waveform2Attachment;

    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    SliderAttachment oscMixAttachment, detuneAttachment, noiseAttachment, attackAttachment, decayAttachment,
                     sustainAttachment, releaseAttachment, cutoffAttachment, resonanceAttachment,
                     filterEnvAttachment, driveAttachment, spreadAttachment, depthAttachment,
                     motionAttachment, gainAttachment;

    // Last, so that a dialog still open goes first when the editor closes.
    std::unique_ptr<juce::FileChooser> fileChooser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QelvaneAudioProcessorEditor)
};
