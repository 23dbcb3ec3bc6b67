#pragma once

#include "VoicePosition.h"

/**
    The last stage of a voice: it places the voice's sound in space, adding
    each chunk of it into the output channels according to where the voice is.

    A stage is told which voice each chunk belongs to, so that it can keep
    state per voice from one chunk to the next (delay lines, the last filters
    or gains, to move smoothly), and it may fill as many of the output channels
    as its way of placing a voice needs. prepare() runs while no block is
    rendered; addVoice() runs on the audio thread and must not take heap
    memory, a lock or a system call.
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

    /** Adds one chunk of a voice's sound, at the placement given, into the
        channels, each of which points at the chunk's first sample. */
    virtual void addVoice (int voiceIndex, const float* signal, const Placement&, int numSamples,
                           float* const* channels, int numChannels) noexcept = 0;
};
