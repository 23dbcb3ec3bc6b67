#pragma once

#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/** The perspective picture of the voices around the listener. */
class VoiceSpaceView final : public juce::Component,
                             private juce::Timer
{
public:
    explicit VoiceSpaceView (QelvaneAudioProcessor&);
    ~VoiceSpaceView() override;

    void paint (juce::Graphics&) override;

private:
    void timerCallback() override;

    QelvaneAudioProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VoiceSpaceView)
};
