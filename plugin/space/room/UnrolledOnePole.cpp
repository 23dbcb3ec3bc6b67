#include "UnrolledOnePole.h"
#include "engine/ChunkLoops.h"

#include <cmath>
#include <cstring>

namespace
{
    constexpr int width = UnrolledOnePole::blockSize;

    // A block's eight samples side by side: one vector register where the
    // processor has registers that wide, two of half the width where not.
    using Lanes = float __attribute__ ((vector_size (width * sizeof (float))));

    QELVANE_VECTOR_CLONES void run (const float* in, float* out, int numSamples, const UnrolledOnePole::Weights& fromInput,
                                    const std::array<float, width>& fromBefore, float gain, float pole, float& state) noexcept
    {
        Lanes rows[width], carry;
        for (size_t j = 0; j < (size_t) width; ++j)
            std::memcpy (&rows[j], fromInput[j].data(), sizeof (Lanes));
        std::memcpy (&carry, fromBefore.data(), sizeof (Lanes));

        auto before = state;
        auto k = 0;
        for (; k + width <= numSamples; k += width)
        {
            // The inputs' share first, the output before last: only that
            // multiply-add waits for the block before.
            auto block = rows[0] * in[k];
            for (int j = 1; j < width; ++j)
                block += rows[j] * in[k + j];
            block += carry * before;

            std::memcpy (out + k, &block, sizeof (Lanes));
            before = block[width - 1];
        }

        for (; k < numSamples; ++k)
        {
            before = gain * in[k] + pole * before;
            out[k] = before;
        }

        state = before;
    }
}

void UnrolledOnePole::set (float newGain, float newPole) noexcept
{
    gain = newGain;
    pole = newPole;

    // Output i of a block: gain pole^(i - j) of input j (j <= i), pole^(i + 1) of the output before it.
    for (int j = 0; j < width; ++j)
        for (int i = 0; i < width; ++i)
            fromInput[(size_t) j][(size_t) i] = i >= j ? (float) ((double) gain * std::pow ((double) pole, i - j)) : 0.0f;

    for (int i = 0; i < width; ++i)
        fromBefore[(size_t) i] = (float) std::pow ((double) pole, i + 1);
}

void UnrolledOnePole::setLowPass (double cutoff, double sampleRate) noexcept
{
    const auto c = 1.0 - std::exp (-2.0 * 3.14159265358979323846 * cutoff / sampleRate);
    set ((float) c, (float) (1.0 - c));
}

void UnrolledOnePole::process (const float* in, float* out, int numSamples, float& state) const noexcept
{
    run (in, out, numSamples, fromInput, fromBefore, gain, pole, state);
}
