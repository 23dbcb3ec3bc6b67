// The binaural stage's convolution on its own: block by block against a
// direct convolution computed in double, for both ears at once, and a filter
// changed over a block against the crossfade of the two filters' outputs.
#include "space/binaural/PartitionedConvolution.h"
#include "space/binaural/SplitFft.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
    using namespace PartitionedConvolution;

    /** A filter's partitions ([ear][partition]) from its taps, as HrirSet keeps them. */
    std::vector<Spectrum> spectraOf (const std::vector<float> (&taps)[2], int numPartitions)
    {
        // Partitions are stored ear by ear: ear 0's partitions come first and ear 1's follow, so
        // the index is ear * numPartitions + p, the same as the lookup below.
        std::vector<Spectrum> filter (2 * (size_t) numPartitions);
        alignas (SplitFft::alignment) float re[fftSize], im[fftSize], outRe[fftSize], outIm[fftSize];

        for (int ear = 0; ear < 2; ++ear)
        {
            for (int p = 0; p < numPartitions; ++p)
            {
                // Each partition fills only the first blockSize slots of an fftSize buffer and the
                // rest stays zero. Taps past the filter's end also stay zero, so a partly filled
                // last partition is padded rather than read out of range.
                std::fill (std::begin (re), std::end (re), 0.0f);
                std::fill (std::begin (im), std::end (im), 0.0f);
                for (int i = 0; i < blockSize; ++i)
                    if (const auto k = (size_t) (p * blockSize + i); k < taps[ear].size())
                        re[i] = taps[ear][k];

                SplitFft::get().forward (re, im, outRe, outIm);
                auto& s = filter[(size_t) (ear * numPartitions + p)];
                // The packed layout is the numBins real parts, then the numBins imaginary parts.
                // Bin 0's imaginary part is zero for a real input, so its slot instead carries the
                // real part of bin numBins.
                std::copy (outRe, outRe + numBins, s.values);
                std::copy (outIm, outIm + numBins, s.values + numBins);
                s.values[numBins] = outRe[numBins];
            }
        }

        return filter;
    }

    // Direct causal convolution in double: the input is taken as zero before its start, and the
    // result is cut to the input's length, so the tail past the input is dropped.
    std::vector<double> convolve (const std::vector<float>& x, const std::vector<float>& h)
    {
        std::vector<double> y (x.size(), 0.0);
        for (size_t n = 0; n < x.size(); ++n)
            for (size_t k = 0; k < h.size() && k <= n; ++k)
                y[n] += (double) h[k] * x[n - k];
        return y;
    }

    // Error energy over signal energy, in dB. A limit of -110 lets the error energy be at most
    // 1e-11 of the signal's.
    double differenceDb (const std::vector<float>& actual, const std::vector<double>& expected)
    {
        double difference = 0.0, signal = 0.0;
        for (size_t n = 0; n < expected.size(); ++n)
        {
            difference += std::pow ((double) actual[n] - expected[n], 2.0);
            signal += expected[n] * expected[n];
        }
        return 10.0 * std::log10 (difference / signal);
    }

    struct Random
    {
        // A fixed seed makes every Random draw the same sequence, so each test case gets the same
        // filters and inputs every run.
        std::mt19937 engine { 7 };
        std::vector<float> samples (size_t count, float decayPerSample = 0.0f)
        {
            std::normal_distribution<float> normal;
            std::vector<float> v (count);
            for (size_t i = 0; i < count; ++i)
                v[i] = normal (engine) * std::exp (-decayPerSample * (float) i);
            return v;
        }
    };
}

TEST (PartitionedConvolution, EachEarIsItsInputConvolvedWithItsFilter)
{
    // Filters of one partition, of several, and one whose last partition is
    // only partly filled, in blocks of any number of the filter's partitions.
    for (const auto numTaps : { 100, 128, 300, 640 })
    {
        SCOPED_TRACE (numTaps);
        // Rounds up, so a filter one tap past a whole number of partitions gets one more
        // partition, zero-padded by spectraOf.
        const auto numPartitions = (numTaps + blockSize - 1) / blockSize;
        Random random;
        // The two ears get different filters, drawn one after the other from the same engine, so a
        // swap of ears would show.
        const std::vector<float> taps[2] = { random.samples ((size_t) numTaps, 0.01f), random.samples ((size_t) numTaps, 0.01f) };
        const auto filter = spectraOf (taps, numPartitions);

        constexpr int numBlocks = 12;
        const std::vector<float> inputs[2] = { random.samples (numBlocks * blockSize), random.samples (numBlocks * blockSize) };
        std::vector<float> outputs[2];

        Input input;
        input.setNumPartitions (numPartitions);
        Sums sums;

        // Each block runs in a fixed order: fill both ears, transform, clear the sums, accumulate,
        // read the output, and only then startNextBlock before the next fill.
        for (int b = 0; b < numBlocks; ++b)
        {
            for (int ear = 0; ear < 2; ++ear)
                std::copy_n (inputs[ear].begin() + b * blockSize, blockSize, input.blockBeingFilled (ear));

            input.transform();
            // multiplyAccumulate adds into the sums, so they must be cleared every block.
            sums.clear();
            multiplyAccumulate (input, filter.data(), numPartitions, 1.0f, sums[Sums::steady]);

            float left[blockSize], right[blockSize];
            outputOf (sums.ears[Sums::steady], left, right);
            outputs[0].insert (outputs[0].end(), left, left + blockSize);
            outputs[1].insert (outputs[1].end(), right, right + blockSize);
            input.startNextBlock();
        }

        // Every block is compared, the first ones too, where the reference sees zeros before the
        // input's start.
        for (int ear = 0; ear < 2; ++ear)
            EXPECT_LT (differenceDb (outputs[ear], convolve (inputs[ear], taps[ear])), -110.0) << "ear " << ear;
    }
}

TEST (PartitionedConvolution, AFilterChangedOverABlockCrossfadesTheOutputsOfOldAndNew)
{
    // Over the block where the filter changes, what plays is the old filter's
    // output plus the change's output faded in: old and new crossfaded, linearly
    // from the block's first sample to its last. Blocks before and after are
    // the old and the new filter alone. The whole filter may change (given as
    // a filter of its own), or its first partition and one later one (given
    // beside the filter that plays).
    constexpr int numPartitions = 3, numBlocks = 6, changing = 3;

    // changedLater is the index of the later partition that changes; it is unused when the whole
    // filter changes.
    struct Case { const char* name; int changedLater; bool whole; };
    for (const auto& c : { Case { "the whole filter", 0, true }, Case { "the first partition and the third", 2, false } })
    {
        SCOPED_TRACE (c.name);
        Random random;
        const std::vector<float> before[2] = { random.samples (300, 0.01f), random.samples (300, 0.01f) };
        std::vector<float> after[2] = { random.samples (300, 0.01f), random.samples (300, 0.01f) };
        // In the partial case, the new filter copies the old one everywhere except partition 0 and
        // partition changedLater, so the two differ only there.
        for (auto ear : { 0, 1 })
            for (size_t i = 0; ! c.whole && i < after[ear].size(); ++i)
                if (const auto p = (int) i / blockSize; p != 0 && p != c.changedLater)
                    after[ear][i] = before[ear][i];

        const auto oldFilter = spectraOf (before, numPartitions);
        const auto newFilter = spectraOf (after, numPartitions);

        // change is the new spectrum minus the old over all 2 * numBins packed values. Since
        // convolution is linear, old plus change gives new.
        std::vector<Spectrum> change (newFilter.size());
        for (size_t s = 0; s < change.size(); ++s)
            for (int k = 0; k < 2 * numBins; ++k)
                change[s].values[k] = newFilter[s].values[k] - oldFilter[s].values[k];

        const std::vector<float> inputs[2] = { random.samples (numBlocks * blockSize), random.samples (numBlocks * blockSize) };
        // Outputs start at zero, since each block's spans reach them only through pointers at b *
        // blockSize + start.
        std::vector<float> outputs[2] = { std::vector<float> (numBlocks * blockSize, 0.0f), std::vector<float> (numBlocks * blockSize, 0.0f) };

        Input input;
        input.setNumPartitions (numPartitions);
        Sums sums;

        for (int b = 0; b < numBlocks; ++b)
        {
            for (int ear = 0; ear < 2; ++ear)
                std::copy_n (inputs[ear].begin() + b * blockSize, blockSize, input.blockBeingFilled (ear));

            input.transform();
            sums.clear();
            // The old filter plays through the changing block itself. There it is the steady part,
            // and the change goes to the ramp sum.
            const auto& playing = b <= changing ? oldFilter : newFilter;
            if (b != changing)
                multiplyAccumulate (input, playing.data(), numPartitions, 1.0f, sums[Sums::steady]);
            else if (c.whole)
            {
                multiplyAccumulate (input, playing.data(), numPartitions, 1.0f, sums[Sums::steady]);
                multiplyAccumulate (input, change.data(), numPartitions, 1.0f, sums[Sums::ramp]);
            }
            else
                multiplyAccumulate (input, playing.data(), numPartitions, 1.0f, sums[Sums::steady],
                                    change.data(), c.changedLater, sums[Sums::ramp]);

            float steady[2][blockSize], ramp[2][blockSize];
            outputOf (sums.ears[Sums::steady], steady[0], steady[1]);
            const float* const steadyEars[2] = { steady[0], steady[1] };
            // The ramp stays null unless the ramp sum was used, so the blocks with no change give
            // addSpan only the steady sound.
            const float* rampEars[2] = { nullptr, nullptr };
            if (sums.used[Sums::ramp])
            {
                outputOf (sums.ears[Sums::ramp], ramp[0], ramp[1]);
                rampEars[0] = ramp[0];
                rampEars[1] = ramp[1];
            }

            // In two spans, as a host's blocks may cut it.
            for (const auto& [start, length] : { std::pair { 0, 50 }, std::pair { 50, blockSize - 50 } })
            {
                // The span's start is passed along as well, so the second span carries on the ramp
                // from where the first left off.
                float* channels[] = { outputs[0].data() + b * blockSize + start, outputs[1].data() + b * blockSize + start };
                addSpan (steadyEars, rampEars, start, length, channels);
            }

            input.startNextBlock();
        }

        for (int ear = 0; ear < 2; ++ear)
        {
            SCOPED_TRACE (ear);
            // These are the two references for the crossfade: the input convolved with the old
            // filter and with the new one.
            const auto old = convolve (inputs[ear], before[ear]), renewed = convolve (inputs[ear], after[ear]);
            std::vector<double> expected (old.size());
            for (size_t n = 0; n < expected.size(); ++n)
            {
                const auto b = (int) n / blockSize, i = (int) n % blockSize;
                // The share rises to 1 by the block's last sample. For example, sample i = 49, the
                // last of the first span, gets 50 / blockSize, and sample i = blockSize - 1 gets
                // exactly 1.
                const auto share = b < changing ? 0.0 : b > changing ? 1.0 : (double) (i + 1) / blockSize;
                // This is a linear crossfade from the old output to the new one; it equals old
                // when the share is 0 and renewed when it is 1.
                expected[n] = old[n] + share * (renewed[n] - old[n]);
            }
            EXPECT_LT (differenceDb (outputs[ear], expected), -110.0);
        }
    }
}
