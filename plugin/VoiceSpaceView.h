#pragma once

#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

//==============================================================================
/** The geometry of the voice view for one size: where everything is drawn, and
    how a voice's position maps to the screen and back. Plain arithmetic, shared
    by the view's painting, its mouse handling and the tests. */
struct VoiceSpaceLayout
{
    static VoiceSpaceLayout forSize (float width, float height);

    /** Where a voice at (x, y, z) is drawn: nearer voices spread wider and sit lower. */
    juce::Point<float> project (float x, float y, float z) const;

    /** The position at depth z drawn at a screen point, pulled onto the unit disc
        (x² + y² ≤ 1) in the same direction when it lies outside. */
    juce::Point<float> unproject (juce::Point<float> screen, float z) const;

    /** False when the plot has no area, so that the screen cannot be mapped back to space. */
    bool canMapScreenToSpace() const { return radius > 0.0f; }

    juce::Rectangle<float> panel, titleBox, leftLabelBox, rightLabelBox, plot;
    juce::Rectangle<float> backFace, frontFace, sphere, horizontalRing, verticalRing, countBox, hintBox;
    juce::Point<float> centre;
    float radius = 0.0f;
};

/** The voice a press at a screen point takes hold of: the sounding voice whose
    drawn centre is nearest and closer than the hit radius (the lower index on a
    tie). Returns an index into the states, or -1. */
int findVoiceToGrab (const std::vector<SynthVoice::SpatialState>&, const VoiceSpaceLayout&, juce::Point<float> screen);

//==============================================================================
/** The perspective picture of the voices around the listener, looked at thirty
    times a second and redrawn when it changes. A sounding voice can be grabbed
    and moved with the mouse. */
class VoiceSpaceView final : public juce::Component,
                             private juce::Timer
{
public:
    static constexpr float hitRadius = 24.0f;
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
