#pragma once

#include <juce_core/juce_core.h>

#include <array>

/** The instrument's four built-in patches: every parameter's value for each,
    and the names the patch list shows for them. */
namespace FactoryPatches
{
    constexpr int count = 4;

    struct Setting
    {
        const char* parameterId;
        float value;   // plain value; a waveform's item index as 0, 1 or 2
    };

    /** "INIT ORBIT", "WIDE SWARM", "GLASS PLANET", "ANGRY MOONS", in patch order. */
    juce::StringArray names();

    /** The patch at the index, limited to 0..count-1: all seventeen parameters,
        in the parameters' order. "INIT ORBIT" is every parameter's default. */
    std::array<Setting, 17> settings (int index);
}
