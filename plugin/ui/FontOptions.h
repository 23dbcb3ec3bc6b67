#pragma once

#include <juce_graphics/juce_graphics.h>

/** A font described by its height and style flags, usable wherever a juce::Font is.
    JUCE 7 has no juce::FontOptions; this small equivalent keeps the drawing code
    reading the same as it will with it. */
struct FontOptions
{
    FontOptions (float heightToUse, int styleFlagsToUse) noexcept
        : height (heightToUse), styleFlags (styleFlagsToUse) {}

    operator juce::Font() const { return juce::Font (height, styleFlags); }

    float height;
    int styleFlags;
};
