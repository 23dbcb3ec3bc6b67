#pragma once

/**
    A ring buffer kept twice over, end to end, a power of two long: every
    sample is written into both copies, so that any span of up to the ring's
    length, wherever it starts, can be read straight through, with no wrap.
    The delay lines of the voices' ears and of their reflections keep their
    sound this way.
*/
namespace DoubledRing
{
    /** Writes `count` samples into a ring of `ringSize` (twice that many
        floats) from `first` on, taken modulo the ring's size. */
    void write (const float* in, int count, float* ring, int ringSize, int first) noexcept;
}
