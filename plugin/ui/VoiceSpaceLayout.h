#pragma once

#include "engine/SynthVoice.h"

#include <juce_graphics/juce_graphics.h>

#include <vector>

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

/** A press closer than this to an orb's drawn centre takes hold of its voice:
    anywhere on the largest orb (15 pixels, and 5 more at full level) is closer. */
constexpr float grabRadius = 24.0f;

/** The voice a press at a screen point takes hold of: the sounding voice whose
    drawn centre is nearest and closer than grabRadius (the lower index on a
    tie). Returns an index into the states, or -1. */
int findVoiceToGrab (const std::vector<SynthVoice::SpatialState>&, const VoiceSpaceLayout&, juce::Point<float> screen);
