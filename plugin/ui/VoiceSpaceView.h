#pragma once

#include "PluginProcessor.h"
#include "VoiceSpaceLayout.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <bitset>
#include <optional>
#include <vector>

//==============================================================================
/** The perspective picture of the voices around the listener, looked at about
    thirty times a second (on the display's vertical blank, which the window
    runs anyway) and redrawn when it changes. A sounding voice can be grabbed
    and moved with the mouse.

    What does not move (the panel, the room, the sphere, the captions) is drawn
    once per size into an image; a frame copies it and draws the orbs over it,
    and only where orbs were or now are. While a head tracker is listened
    to, a small head at the sphere's centre shows where the listener faces,
    its nose turned with the tracked head; without one, nothing is drawn
    there. The view paints its whole rectangle,
    the editor's background around the panel included, so it is opaque and its
    repaints stop at it. */
class VoiceSpaceView final : public juce::Component
{
public:
    /** Where the view's title ends, from its left edge: what is laid over its header goes right of that. */
    static int titleEnd();

    static constexpr float depthPerWheelUnit = 0.35f;

    explicit VoiceSpaceView (QelvaneAudioProcessor&);
    ~VoiceSpaceView() override;

    //==============================================================================
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    /** Takes a new look at the voices and returns the rectangle in which the
        picture changed: around where the orbs that moved, came or went were
        drawn and are drawn now, and the voice count (empty when nothing
        changed). The view paints the voices as they were at the last look. */
    juce::Rectangle<int> lookAtVoices();

    /** The picture drawn directly, with nothing kept from an earlier frame:
        the panel and the orbs over a transparent surrounding. */
    void paintWithoutCache (juce::Graphics&);

    /** The voice held with the mouse, or -1. */
    int getGrabbedVoice() const noexcept { return grabbedVoice; }

private:
    void onVerticalBlank();
    void letGoOfHeldVoice();
    void paintStillPicture (juce::Graphics&, const VoiceSpaceLayout&);
    void paintHint (juce::Graphics&, const VoiceSpaceLayout&);
    void paintVoices (juce::Graphics&, const VoiceSpaceLayout&);
    void paintOrb (juce::Graphics&, const VoiceSpaceLayout&, const SynthVoice::SpatialState&);
    void paintHead (juce::Graphics&, const VoiceSpaceLayout&, const VoicePosition& facing);
    const juce::GlyphArrangement& noteName (int note);

    QelvaneAudioProcessor& processor;
    int grabbedVoice = -1;
    float grabbedDepth = 0.0f;

    // The voices as the view last looked at them: what it draws.
    std::vector<SynthVoice::SpatialState> lastShown;
    std::optional<VoicePosition> lastFacing;   // where the tracked head faced; none while not tracking
    juce::uint32 lastLookMs = 0;
    int unchangedLooks = 0;

    // The still picture at the size and pixel scale it was drawn for.
    juce::Image stillPicture;
    float stillPictureScale = 0.0f;

    // Each note's name laid out once, at the origin of its label's box: the
    // framework's own text cache is keyed by where the text is drawn, which
    // for a moving orb is new every frame.
    std::array<juce::GlyphArrangement, 128> noteNames;
    std::bitset<128> noteNamesLaidOut;

    juce::VBlankAttachment verticalBlank { this, [this] { onVerticalBlank(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VoiceSpaceView)
};
