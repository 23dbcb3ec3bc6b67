/*
 * Declares the editor, which keeps a reference to the processor it was created for and overrides
 * painting and layout.
 */
#pragma once

#include "PluginProcessor.h"

//==============================================================================
/** The instrument's window content. */
class QelvaneAudioProcessorEditor final : public juce::AudioProcessorEditor
{
public:
    explicit QelvaneAudioProcessorEditor (QelvaneAudioProcessor&);
    ~QelvaneAudioProcessorEditor() override;

    //==============================================================================
    void paint (juce::Graphics&) override;
    void resized() override;

private:
    // Bound at construction, so the editor must not outlive the processor it refers to.
    QelvaneAudioProcessor& processorRef;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QelvaneAudioProcessorEditor)
};
