#include "NoiseSource.h"
#include "ChunkLoops.h"

#include <limits>

namespace
{
    // juce::Random's 48-bit linear congruential generator, and the step that jumps
    // k numbers ahead at once: seed' = seed * multiplier + increment (mod 2^48).
    constexpr juce::uint64 lcgMask = 0xffffffffffffULL;

    struct LcgJump { juce::uint64 multiplier, increment; };

    constexpr LcgJump lcgJump (int k)
    {
        LcgJump jump { 1, 0 };
        for (int i = 0; i < k; ++i)
            jump = { (jump.multiplier * 0x5deece66dULL) & lcgMask, (jump.increment * 0x5deece66dULL + 11) & lcgMask };
        return jump;
    }

    constexpr int lcgChains = 4;

    // Jumps of 1 to 64 numbers: the first four drive the chains, any one skips a chunk.
    struct LcgJumpTable
    {
        constexpr LcgJumpTable()
        {
            for (int k = 1; k <= Chunk::maxSamples; ++k)
                jumps[k - 1] = lcgJump (k);
        }

        LcgJump jumps[Chunk::maxSamples] {};
    };

    constexpr LcgJumpTable lcgJumpTable;
    constexpr const LcgJump* lcgJumps = lcgJumpTable.jumps;

    float lcgFloat (juce::uint64 seed) noexcept
    {
        const auto value = (float) (juce::uint32) (int) (seed >> 16) / ((float) std::numeric_limits<juce::uint32>::max() + 1.0f);
        return value == 1.0f ? 1.0f - std::numeric_limits<float>::epsilon() : value;
    }
}

void NoiseSource::skip (int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    const auto& jump = lcgJumps[numSamples - 1];
    random.setSeed ((juce::int64) (((juce::uint64) random.getSeed() * jump.multiplier + jump.increment) & lcgMask));
}

QELVANE_VECTOR_CLONES void NoiseSource::next (float* values, int numSamples) noexcept
{
    const auto seed = (juce::uint64) random.getSeed();
    if (numSamples <= 0)
        return;

    juce::uint64 chains[lcgChains];
    for (int j = 0; j < lcgChains; ++j)
        chains[j] = (seed * lcgJumps[j].multiplier + lcgJumps[j].increment) & lcgMask;

    // The chains first, then every number's float in one loop, which vectorises.
    const auto& jumpAhead = lcgJumps[lcgChains - 1];
    alignas (Chunk::alignment) juce::uint64 seeds[Chunk::maxSamples + lcgChains];

    for (int i = 0; i < numSamples; i += lcgChains)
    {
        for (int j = 0; j < lcgChains; ++j)
        {
            seeds[i + j] = chains[j];
            chains[j] = (chains[j] * jumpAhead.multiplier + jumpAhead.increment) & lcgMask;
        }
    }

    for (int i = 0; i < numSamples; ++i)
        values[i] = lcgFloat (seeds[i]);

    random.setSeed ((juce::int64) seeds[numSamples - 1]);
}
