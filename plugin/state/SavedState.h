#pragma once

#include "StateReader.h"

#include <juce_audio_processors/juce_audio_processors.h>

/**
    The instrument's saved state: the parameter tree as the framework's packed
    XML (what hosts keep, what the standalone remembers and what a patch file
    holds), written by the framework and read back through StateReader.
*/
namespace SavedState
{
    /** The parameters' current values as a state blob, replacing what the block held. */
    void write (juce::AudioProcessorValueTreeState&, juce::MemoryBlock& destination);

    /** Loads a blob if it is usable, and says why not otherwise; a refused blob
        changes nothing. A parameter the document leaves out keeps its value,
        and so does one whose value is no finite number. */
    StateReader::Problem load (juce::AudioProcessorValueTreeState&, const void* data, size_t sizeInBytes);
}
