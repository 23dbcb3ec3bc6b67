#pragma once

#include <vector>

/**
    A voice's delay line, read between samples: what was written last is read
    back at a delay of any number of samples, whole or not, by four-point
    Lagrange interpolation, and a delay that moves over a chunk glides from
    where it was to where it goes, so that a moving voice neither clicks nor
    combs.

    The ring is a power of two long and kept twice over, so that any span of
    it can be read straight through without wrapping; its reads run as vector
    code over a chunk. Nothing here takes heap memory but setMaximumDelay.
*/
class FractionalDelayLine
{
public:
    /** Room for delays up to this many samples and chunks up to `maxChunk`,
        cleared. Not on the audio thread. */
    void setMaximumDelay (float maxDelay, int maxChunk);

    /** Forgets every sample written. */
    void clear() noexcept;

    /** Appends `count` samples. */
    void write (const float* samples, int count) noexcept;

    /** The last `count` samples written, each read `delay` samples earlier (at
        least one sample: under one, the four points the latest are taken). */
    void read (float delay, float* out, int count) const noexcept;

    /** The same, with the delay gliding over the samples from `from` (that of
        the chunk before) to `to`: the crossfade of the two reads. */
    void readGliding (float from, float to, float* out, int count) const noexcept;

private:
    std::vector<float> ring;
    int size = 0;      // a power of two; the ring holds it twice
    int written = 0;   // where the next sample goes
};
