/*
 * Writes a run of samples into both copies of a doubled ring, splitting the run where it wraps
 * past the ring's end.
 */
#include "DoubledRing.h"
#include "engine/ChunkLoops.h"

#include <algorithm>

namespace
{
    QELVANE_VECTOR_CLONES void writeTwice (const float* in, int count, float* ring, int ringSize, int first) noexcept
    {
        // The mask gives first modulo the size only because the size is a power of two. With size
        // 8, first 13 and count 6, start is 5, run is 3, and 3 more go to 0.
        const auto start = first & (ringSize - 1);
        const auto run = std::min (count, ringSize - start);
        for (int i = 0; i < run; ++i)
            ring[start + i] = ring[ringSize + start + i] = in[i];
        for (int i = run; i < count; ++i)
            ring[i - run] = ring[ringSize + i - run] = in[i];
    }
}

void DoubledRing::write (const float* in, int count, float* ring, int ringSize, int first) noexcept
{
    writeTwice (in, count, ring, ringSize, first);
}
