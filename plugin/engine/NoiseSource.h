#pragma once

#include <juce_core/juce_core.h>

/**
    A voice's white noise: exactly the numbers juce::Random::nextFloat gives,
    in the same order, from the same seed, but a chunk at a time.

    One number follows from the one before (a 48-bit linear congruential
    generator), a chain no faster than a multiplication; four chains, each
    jumping four numbers at a time, give the same sequence four times as fast,
    and a chunk that needs no noise is skipped with a single jump. Seeded from
    the system at construction, like the framework's generator.
*/
class NoiseSource
{
public:
    /** Makes the noise repeatable. */
    void seed (juce::int64 newSeed) noexcept { random.setSeed (newSeed); }

    /** The next numbers in [0, 1), as many as a chunk holds at most. */
    void next (float* values, int numSamples) noexcept;

    /** Moves on as far as next() would, without computing the numbers. */
    void skip (int numSamples) noexcept;

private:
    juce::Random random;
};
