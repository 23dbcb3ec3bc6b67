#pragma once

#include "StateReader.h"

#include <juce_core/juce_core.h>

#include <functional>

/** Patch files: a ".qelpatch" file holds exactly a state blob, so a patch file
    and the standalone's remembered state are interchangeable. Used by the
    editor's "SAVE" and "LOAD" and by the offline renderer's --patch. */
namespace PatchFiles
{
    /** The file a save goes to: the chosen one, with the extension "qelpatch". */
    juce::File withPatchExtension (const juce::File&);

    /** Writes a state blob, replacing any file there. False if it could not be written. */
    bool save (const juce::MemoryBlock& state, const juce::File&);

    enum class LoadResult { loaded, unreadable, tooLarge, notAPatch };

    /** Applies a blob and says why it was refused, if it was; a refused blob changes nothing. */
    using StateLoader = std::function<StateReader::Problem (const void* data, size_t sizeInBytes)>;

    /** Reads a patch file and hands its bytes to the loader. A file larger than
        any state could be is refused without being read whole. */
    LoadResult load (const juce::File&, const StateLoader&);
}
