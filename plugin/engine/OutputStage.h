#pragma once

#include "VoicePosition.h"

#include <juce_core/juce_core.h>

/**
    The last stage of a voice: it places the voice's sound in space, adding
    each chunk of it into the output channels according to where the voice is.

    A stage is given the chunk of every voice at once, in voice order, and is
    told which voice each belongs to, so that it can keep state per voice from
    one chunk to the next (delay lines, the last filters or gains, to move
    smoothly) and share work between voices; it may fill as many of the output
    channels as its way of placing a voice needs. prepare() runs while no
    block is rendered; the rest runs on the audio thread and must not take
    heap memory, a lock or a system call.
*/
class OutputStage
{
public:
    /** Where a voice is over one chunk: left-right and depth at each of its
        samples, and its whole position at the chunk's last sample. */
    struct Placement
    {
        const float* x = nullptr;
        const float* z = nullptr;
        VoicePosition last;
    };

    virtual ~OutputStage() = default;

    /** Called before rendering starts and whenever the rate changes, for voices
        with indices below numVoices. */
    virtual void prepare (double sampleRate, int numVoices) = 0;

    /** Audio thread: forgets what was kept for every voice (the stage has
        been switched to). */
    virtual void reset() noexcept {}

    /** Audio thread: a render call begins on this many output channels; the
        renderer calls it before anything else of the call, sounding voices or not. */
    virtual void beginCall (int /*numChannels*/) noexcept {}

    /** One voice's chunk: its sound (envelope and gains applied) and where it is. */
    struct VoiceChunk
    {
        int voiceIndex = 0;
        const float* signal = nullptr;
        Placement placement;
        bool startsNote = false;   // the voice began a new note since its last chunk
    };

    /** Adds the voices' chunks, each numSamples long, into the channels, each
        of which points at the chunk's first sample. streamPosition counts the
        samples rendered since prepare() up to the chunk's first one. */
    virtual void addVoices (const VoiceChunk* voices, int numVoices, int numSamples, juce::int64 streamPosition,
                            float* const* channels, int numChannels) noexcept = 0;

    /** Audio thread: a stage may gather chunks to work on several at once;
        this adds what it has gathered into the channels given with them. The
        renderer calls it before each of its calls returns. */
    virtual void flush() noexcept {}

    /** Whether the stage still has sound to add with no voice sounding (a
        room's reverberation): the renderer then goes on giving it chunks,
        without voices. */
    virtual bool isRinging() const noexcept { return false; }

    /** A stage that works in blocks of this many samples has chunks cut so that
        none crosses from one block to the next; 0 leaves the chunks as they come. */
    virtual int getBlockGrid() const noexcept { return 0; }
};
