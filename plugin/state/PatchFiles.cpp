/*
 * Saves a state blob to a patch file byte for byte, and loads one by reading at most one byte past
 * the largest state and turning the loader's verdict into a load result.
 */
#include "PatchFiles.h"

namespace PatchFiles
{
    juce::File withPatchExtension (const juce::File& file)
    {
        // A file already ending in .qelpatch is kept; any other extension is replaced, so song.txt
        // becomes song.qelpatch.
        return file.hasFileExtension ("qelpatch") ? file : file.withFileExtension ("qelpatch");
    }

    bool save (const juce::MemoryBlock& state, const juce::File& file)
    {
        return file.replaceWithData (state.getData(), state.getSize());
    }

    LoadResult load (const juce::File& file, const StateLoader& loadState)
    {
        if (! file.existsAsFile())
            return LoadResult::unreadable;

        juce::FileInputStream stream (file);
        if (! stream.openedOk())
            return LoadResult::unreadable;

        // One byte more than a state may have tells a file that is too large.
        juce::MemoryBlock data;
        stream.readIntoMemoryBlock (data, (ssize_t) StateReader::maxStateBytes + 1);

        if (stream.getStatus().failed())
            return LoadResult::unreadable;

        switch (loadState (data.getData(), data.getSize()))
        {
            case StateReader::Problem::none:      return LoadResult::loaded;
            case StateReader::Problem::tooLarge:  return LoadResult::tooLarge;
            // Every refusal other than size is reported as notAPatch.
            case StateReader::Problem::tooDeep:
            case StateReader::Problem::notAState:
            case StateReader::Problem::malformed: break;
        }

        return LoadResult::notAPatch;
    }
}
