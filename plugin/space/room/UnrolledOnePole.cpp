#include "UnrolledOnePole.h"
#include "engine/ChunkLoops.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
    constexpr int width = UnrolledOnePole::blockSize;

    // A block's eight samples side by side: one vector register where the
    // processor has registers that wide, two of half the width where not.
    using Lanes = float __attribute__ ((vector_size (width * sizeof (float))));

    /** Block by block, each signal's block in turn; then what is left of the run, sample by sample. */
    QELVANE_VECTOR_CLONES void run (const UnrolledOnePole::Coefficients* const* filters, const float* const* in, float* const* out,
                                    int numSignals, int numSamples, float* states) noexcept
    {
        // Each row is loaded straight from the table where it is used: copied
        // into an array first, the compiler copies it in halves and reads the
        // halves back whole, which stalls.
        auto k = 0;
        for (; k + width <= numSamples; k += width)
            for (int s = 0; s < numSignals; ++s)
            {
                const auto& f = *filters[s];
                const auto* x = in[s] + k;

                // The inputs' share first, the output before last: only that
                // multiply-add waits for the block before.
                // (In two sums, the even inputs' and the odd ones', so that
                // each waits for half as many multiply-adds before it.)
                Lanes even, odd, rowA, rowB;
                std::memcpy (&rowA, f.fromInput[0].data(), sizeof (Lanes));
                std::memcpy (&rowB, f.fromInput[1].data(), sizeof (Lanes));
                even = rowA * x[0];
                odd = rowB * x[1];
                for (size_t j = 2; j < (size_t) width; j += 2)
                {
                    std::memcpy (&rowA, f.fromInput[j].data(), sizeof (Lanes));
                    std::memcpy (&rowB, f.fromInput[j + 1].data(), sizeof (Lanes));
                    even += rowA * x[j];
                    odd += rowB * x[j + 1];
                }
                std::memcpy (&rowA, f.fromBefore.data(), sizeof (Lanes));
                auto block = even + odd;
                block += rowA * states[s];

                std::memcpy (out[s] + k, &block, sizeof (Lanes));
                states[s] = block[width - 1];
            }

        for (int s = 0; s < numSignals; ++s)
        {
            const auto& f = *filters[s];
            auto before = states[s];
            for (auto i = k; i < numSamples; ++i)
            {
                before = f.gain * in[s][i] + f.pole * before;
                out[s][i] = before;
            }
            states[s] = before;
        }
    }
}

void UnrolledOnePole::set (float gain, float pole) noexcept
{
    auto& c = coefficients;
    c.gain = gain;
    c.pole = pole;

    // Output i of a block: gain pole^(i - j) of input j (j <= i), pole^(i + 1) of the output before it.
    for (int j = 0; j < width; ++j)
        for (int i = 0; i < width; ++i)
            c.fromInput[(size_t) j][(size_t) i] = i >= j ? (float) ((double) gain * std::pow ((double) pole, i - j)) : 0.0f;

    for (int i = 0; i < width; ++i)
        c.fromBefore[(size_t) i] = (float) std::pow ((double) pole, i + 1);
}

void UnrolledOnePole::setLowPass (double cutoff, double sampleRate) noexcept
{
    const auto c = 1.0 - std::exp (-2.0 * 3.14159265358979323846 * cutoff / sampleRate);
    set ((float) c, (float) (1.0 - c));
}

void UnrolledOnePole::process (const float* in, float* out, int numSamples, float& state) const noexcept
{
    const auto* filter = this;
    process (&filter, &in, &out, 1, numSamples, &state);
}

void UnrolledOnePole::process (const UnrolledOnePole* const* filters, const float* const* in, float* const* out,
                               int numSignals, int numSamples, float* states) noexcept
{
    constexpr int most = 32;
    for (int first = 0; first < numSignals; first += most)
    {
        const auto count = std::min (most, numSignals - first);
        const Coefficients* coefficients[most];
        for (int s = 0; s < count; ++s)
            coefficients[s] = &filters[first + s]->coefficients;

        run (coefficients, in + first, out + first, count, numSamples, states + first);
    }
}
