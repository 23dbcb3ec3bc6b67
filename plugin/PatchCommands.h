#pragma once

#include "PluginProcessor.h"

/** What the patch list, "RANDOMIZE", "SAVE" and "LOAD" do to the processor,
    apart from their dialogs, so that they can run without a window. */
namespace PatchCommands
{
    /** Draws a new patch from musically bounded ranges: nineteen draws from the
        generator, in a fixed order, each parameter set as soon as it is drawn. */
    void randomise (QelvaneAudioProcessor&, juce::Random&);

    /** The file a save goes to: the chosen one, with the extension "qelpatch". */
    juce::File withPatchExtension (const juce::File&);

    /** Writes the processor's state blob, replacing any file there. False if it could not be written. */
    bool save (QelvaneAudioProcessor&, const juce::File&);

    enum class LoadResult { loaded, unreadable, tooLarge, notAPatch };

    /** Reads a patch file into the processor; nothing changes unless it is loaded.
        A file larger than any state could be is refused without being read whole. */
    LoadResult load (QelvaneAudioProcessor&, const juce::File&);
}
