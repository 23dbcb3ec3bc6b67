#pragma once

#include <array>

/**
    A one-pole filter, y[n] = gain x[n] + pole y[n - 1], as the room uses it
    on many signals at once: the walls' loss of high frequencies on each
    reflection bus, each reverberation line's loss on each pass.

    Run a sample at a time, every output waits for the one before. Here the
    recursion is unrolled over blocks of eight samples by doubling: each of
    a block's weighted inputs takes in the one before it times the pole,
    then the one two before it times the pole squared, then the one four
    before times its fourth power (three shifted vector multiply-adds, after
    which each output holds every input of the block up to it), and the
    output before the block is carried on by the pole's powers, the one
    multiply-add that waits for the block before; and many signals go block
    by block side by side, so that even that wait overlaps the others' work.
    The outputs are the recursion's but for rounding. The state (the last
    output) is the caller's, one for each signal. Nothing here takes heap
    memory.
*/
class UnrolledOnePole
{
public:
    /** The filter y[n] = gain x[n] + pole y[n - 1]. */
    void set (float gain, float pole) noexcept;

    /** The low-pass y[n] = y[n - 1] + c (x[n] - y[n - 1]) whose corner is at `cutoff` (Hz). */
    void setLowPass (double cutoff, double sampleRate) noexcept;

    /** From `in` to `out` (which may be the same), carrying on from
        `state`, which it leaves at the last output. */
    void process (const float* in, float* out, int numSamples, float& state) const noexcept;
    void process (float* samples, int numSamples, float& state) const noexcept { process (samples, samples, numSamples, state); }

    /** Many signals at once, each through its own filter (the same one, or
        not), each from its `in` to its `out` (which may be the same), from
        and to its state. */
    static void process (const UnrolledOnePole* const* filters, const float* const* in, float* const* out,
                         int numSignals, int numSamples, float* states) noexcept;

    static constexpr int blockSize = 8;

    /** What a block is made of. */
    struct Coefficients
    {
        std::array<float, blockSize> fromBefore {};   // the output before the block's weight in each of its outputs: pole^(i + 1)
        float gain = 1.0f, pole = 0.0f, pole2 = 0.0f, pole4 = 0.0f;
    };

private:
    Coefficients coefficients;
};
