// The reflections' ring: whatever was written, in runs of any length and
// across its end, any run of up to its guard within what it still holds reads
// back straight, with the sample before it.
#include "space/GuardedRing.h"

#include <gtest/gtest.h>

#include <vector>

TEST (GuardedRing, EveryRunItStillHoldsReadsBackStraightAcrossItsEnd)
{
    // A ring (a power of two) only a few runs long, so that the writes cross its end often.
    constexpr int ringSize = 512;
    static_assert (ringSize >= 2 * GuardedRing::guard);
    std::vector<float> ring ((size_t) GuardedRing::storageFor (ringSize), 0.0f);
    std::vector<float> history;

    const int writes[] = { 64, 1, 63, 64, 17, 64, 64, 5, 64, 59, 64, 64, 64, 30, 2, 64 };
    auto written = 0;
    for (const auto count : writes)
    {
        std::vector<float> in ((size_t) count);
        for (auto& x : in)
        {
            x = (float) history.size() + 1.0f;   // each sample its own number
            history.push_back (x);
        }
        GuardedRing::write (in.data(), count, ring.data(), ringSize, written);
        written += count;

        // Every run (and the sample before it) that has not been written over.
        const auto oldest = std::max (0, written - ringSize) + 1;
        for (auto start = oldest; start < written; ++start)
            for (const auto length : { 1, 2, 31, Chunk::maxSamples, GuardedRing::guard })
            {
                if (start + length > written)
                    continue;

                const auto* run = GuardedRing::runAt (ring.data(), ringSize, start);
                for (auto k = -1; k < length; ++k)
                    ASSERT_EQ (run[k], history[(size_t) (start + k)]) << "a run of " << length << " from " << start
                                                                       << " after " << written << " written, sample " << k;
            }
    }
}
