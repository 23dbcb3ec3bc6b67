/*
 * Writes into a guarded ring in at most two runs. It then refreshes the guard copy past the end
 * for whatever landed in the ring's first guard positions.
 */
#include "GuardedRing.h"

#include <algorithm>

namespace
{
    QELVANE_VECTOR_CLONES void copyInto (const float* in, int count, float* out) noexcept
    {
        for (int i = 0; i < count; ++i)
            out[i] = in[i];
    }
}

void GuardedRing::write (const float* in, int count, float* ring, int ringSize, int first) noexcept
{
    const auto start = first & (ringSize - 1);
    const auto run = std::min (count, ringSize - start);
    copyInto (in, run, ring + start);
    copyInto (in + run, count - run, ring);

    // The ring's first samples again after its end.
    if (start < guard)
        copyInto (ring + start, std::min (run, guard - start), ring + ringSize + start);
    // A wrapped write puts its tail at the ring's start, which the guard mirrors too.
    if (run < count)
        copyInto (ring, std::min (count - run, guard), ring + ringSize);
}
