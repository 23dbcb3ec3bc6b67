#pragma once

#include "PluginProcessor.h"

/** What "RANDOMIZE" does: draws a new patch from musically bounded ranges,
    nineteen draws from the generator in a fixed order, each parameter set as
    soon as it is drawn (so that a missing parameter never shifts the others). */
namespace PatchRandomiser
{
    void randomise (QelvaneAudioProcessor&, juce::Random&);
}
