#pragma once

#include <array>

/**
    A one-pole filter, y[n] = gain x[n] + pole y[n - 1], as the room uses it
    on many signals at once: the walls' loss of high frequencies on each
    reflection bus, each reverberation line's loss on each pass.

    Run a sample at a time, every output waits for the one before. Here the
    recursion is unrolled over blocks of eight samples: each output of a
    block is the block's inputs weighted by powers of the pole, plus the
    output before the block carried on, which is a few vector multiply-adds
    a block, of which only the last waits for the block before; and many
    signals go block by block side by side, so that even that wait overlaps
    the others' work. The outputs are the recursion's but for rounding. The
    state (the last output) is the caller's, one for each signal. Nothing
    here takes heap memory.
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
        std::array<std::array<float, blockSize>, blockSize> fromInput {};   // [j][i]: input j's weight in output i of a block (nought for j > i)
        std::array<float, blockSize> fromBefore {};                         // the output before the block's weight in each of its outputs
        float gain = 1.0f, pole = 0.0f;
    };

private:
    Coefficients coefficients;
};
