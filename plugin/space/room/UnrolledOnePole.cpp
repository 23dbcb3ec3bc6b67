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

    /** Each lane takes in the lane `by` places before it, weighted (those
        nearer the block's start than that, nothing). */
    template <int by>
    [[gnu::always_inline]] inline void takeInEarlier (Lanes& lanes, float weight) noexcept
    {
        static_assert (width == 8);
        constexpr Lanes none {};
        // Lanes 0 to 7 of `none`, then 8 to 15 of `lanes`: lane i of the shuffle is lanes[i - by], or nought.
        const auto earlier = __builtin_shufflevector (none, lanes, by > 0 ? 0 : 8, by > 1 ? 0 : 9 - by, by > 2 ? 0 : 10 - by,
                                                      by > 3 ? 0 : 11 - by, by > 4 ? 0 : 12 - by, by > 5 ? 0 : 13 - by,
                                                      by > 6 ? 0 : 14 - by, 15 - by);
        lanes += weight * earlier;
    }

    /** Block by block, each signal's block in turn; then what is left of the run, sample by sample. */
    QELVANE_VECTOR_CLONES void run (const UnrolledOnePole::Coefficients* const* filters, const float* const* in, float* const* out,
                                    int numSignals, int numSamples, float* states) noexcept
    {
        auto k = 0;
        for (; k + width <= numSamples; k += width)
            for (int s = 0; s < numSignals; ++s)
            {
                const auto& f = *filters[s];
                Lanes block, fromBefore;
                std::memcpy (&block, in[s] + k, sizeof (Lanes));
                std::memcpy (&fromBefore, f.fromBefore.data(), sizeof (Lanes));

                // The inputs' share first: only the last multiply-add waits for the block before.
                block *= f.gain;
                takeInEarlier<1> (block, f.pole);
                takeInEarlier<2> (block, f.pole2);
                takeInEarlier<4> (block, f.pole4);
                block += fromBefore * states[s];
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
    c.pole2 = (float) std::pow ((double) pole, 2);
    c.pole4 = (float) std::pow ((double) pole, 4);
    // Output i of a block carries pole^(i + 1) of the output before it.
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
