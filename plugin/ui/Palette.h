/*
 * Colours shared by the editor's components; being const at namespace scope, each file that
 * includes this gets its own copy.
 */
#pragma once

#include <juce_graphics/juce_graphics.h>

/** The editor's colours. */
namespace Palette
{
    const juce::Colour background { 0xff090d15 };
    const juce::Colour lightText  { 0xffedf4ff };
    const juce::Colour teal       { 0xff45d6b5 };
    const juce::Colour darkBlue   { 0xff243249 };
    const juce::Colour violet     { 0xff9d7bff };
    const juce::Colour caption    { 0xff8493aa };
}
