#pragma once

#include "engine/ChunkLoops.h"

/**
    A ring buffer a power of two long (at least the guard), followed by a
    copy of its first `guard` samples: a run of up to that many, wherever it
    starts, reads straight through, with the sample before it. Every sample is
    written once (and the first few twice), so that a long line takes half
    the memory, and half the stores, of a ring kept twice over.
*/
namespace GuardedRing
{
    // The longest run read at once, and a few samples more (a read across
    // whole samples looks as many ahead as it crosses): two chunks, as a
    // room's reflections are read for headphones a binaural block at a time.
    constexpr int guard = 2 * Chunk::maxSamples + 4;

    /** The floats a ring of `ringSize` takes. */
    constexpr int storageFor (int ringSize) noexcept { return ringSize + guard; }

    /** Writes `count` samples into the ring from `first` on, taken modulo its size. */
    void write (const float* in, int count, float* ring, int ringSize, int first) noexcept;

    /** Where a run that starts at position `start` (modulo the ring's size,
        so it may be below nought) reads from: up to `guard` samples from
        there on, and the one before it. */
    inline const float* runAt (const float* ring, int ringSize, int start) noexcept
    {
        return ring + ((start - 1) & (ringSize - 1)) + 1;
    }
}
