#pragma once

#include "PluginProcessor.h"
#include "VoiceSpaceLayout.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

//==============================================================================
/** The perspective picture of the voices around the listener, looked at thirty
    times a second and redrawn when it changes. A sounding voice can be grabbed
    and moved with the mouse. */
class VoiceSpaceView final : public juce::Component,
                             private juce::Timer
{
public:
    static constexpr float depthPerWheelUnit = 0.35f;

    explicit VoiceSpaceView (QelvaneAudioProcessor&);
    ~VoiceSpaceView() override;

    //==============================================================================
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;

    /** The voice held with the mouse, or -1. */
    int getGrabbedVoice() const noexcept { return grabbedVoice; }

private:
    void timerCallback() override;
    void letGoOfHeldVoice();
    void paintOrb (juce::Graphics&, const VoiceSpaceLayout&, const SynthVoice::SpatialState&);

    QelvaneAudioProcessor& processor;
    int grabbedVoice = -1;
    float grabbedDepth = 0.0f;

    // The voices as the timer last found them, to tell whether the picture changes.
    std::vector<SynthVoice::SpatialState> lastShown;
    int unchangedTicks = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VoiceSpaceView)
};
