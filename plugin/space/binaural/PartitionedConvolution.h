#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

/**
    A uniformly partitioned convolution, overlap-save, in blocks of 128
    samples with 256-point transforms, for the two ears of many voices at once.

    Each voice keeps an Input: its two ears' input for the block being filled
    and the block before (the window one transform reads), and the spectra of
    its last few blocks, one for each partition of its filters. Both ears'
    windows share one complex forward transform. A filter is kept as the
    spectra of its partitions, [ear][partition], each partition a zero-padded
    block of its taps.

    The voices' inputs times their filters are summed, spectrum by spectrum,
    into a block's Sums: what plays through the block, and what is faded in
    over it, from nothing at its start to whole at its end. A filter that
    changes over a block is played as the old filter's output plus the
    change's output faded in: the outputs of old and new crossfaded, which is
    the filters crossfaded. Both ears of all voices come out of one inverse
    transform for each of the two sums.

    Nothing here takes heap memory but Input::setNumPartitions.
*/
namespace PartitionedConvolution
{
    constexpr int blockSize = 128;
    constexpr int fftSize = 2 * blockSize;

    // A real signal's transform has blockSize + 1 distinct bins, of which the
    // first (DC) and the last (Nyquist) are real: a spectrum is kept as
    // blockSize complex bins, the Nyquist bin's value in the first one's
    // imaginary part, so that every row is whole vectors of 8 and of 16.
    constexpr int numBins = blockSize;

    /** A spectrum in that packed form: numBins real parts, then numBins
        imaginary ones, the first of which holds the (real) Nyquist bin. */
    struct alignas (64) Spectrum
    {
        float values[2 * numBins];
    };

    /** One voice's input: both ears' samples for the block being filled, and
        the spectra of the blocks the filter's partitions reach back to. */
    class Input
    {
    public:
        /** Room for a filter of this many partitions, cleared. Not on the audio thread. */
        void setNumPartitions (int numPartitions);

        /** Forgets every sample and spectrum (a new note owes nothing to the one before). */
        void clear() noexcept;

        /** Where an ear's input for the block being filled goes: blockSize samples. */
        float* blockBeingFilled (int ear) noexcept { return window.ears[ear] + blockSize; }

        /** Transforms the block being filled, as far as it is filled (the rest is zero). */
        void transform() noexcept;

        /** The block filled becomes the block before, and the next one starts empty. */
        void startNextBlock() noexcept;

        /** The spectrum of an ear's input `blocksBack` blocks before the block being filled. */
        const Spectrum& spectrum (int ear, int blocksBack) const noexcept
        {
            return history[(std::size_t) (ear * numPartitions + slotOf (blocksBack))];
        }

        /** Where the spectra of the block `blocksBack` blocks before the one being
            filled are kept, among each ear's numPartitions slots. */
        int slotOf (int blocksBack) const noexcept
        {
            return current >= blocksBack ? current - blocksBack : current - blocksBack + numPartitions;
        }

        /** Each ear's spectra, [ear][slot]. */
        const Spectrum* spectra() const noexcept { return history.data(); }

        int getNumPartitions() const noexcept { return numPartitions; }

    private:
        /** Each ear's input for the transform: the block before, then the block being filled. */
        struct alignas (64) Window
        {
            float ears[2][fftSize];
        };

        Window window;

        // The spectra of each ear's input, [ear][slot], one slot per partition:
        // `current` holds the block being filled, the slots before it the
        // whole blocks before it.
        std::vector<Spectrum> history;
        int current = 0, numPartitions = 0;
    };

    /** The voices' filtered spectra of a block, summed for both ears: what
        plays through the block, and what is faded in over it. */
    struct Sums
    {
        enum Kind { steady, ramp, numKinds };

        Spectrum ears[numKinds][2];
        bool used[numKinds] {};

        /** A sum to add into, cleared the first time it is asked for. */
        Spectrum (&operator[] (Kind kind) noexcept)[2]
        {
            if (! used[kind])
                std::fill (&ears[kind][0].values[0], &ears[kind][1].values[2 * numBins], 0.0f);

            used[kind] = true;
            return ears[kind];
        }

        /** Forgets both sums. */
        void clear() noexcept { used[steady] = used[ramp] = false; }
    };

    /** sum += scale * an input's spectra times a filter ([ear][partition], of
        the input's number of partitions), over its first `count` partitions,
        for both ears: the first partition takes the block being filled, each
        later one the block that many blocks before. With a `change` given (a
        filter's change over the block, [ear][partition]), also changeSum +=
        the input times its first partition, and times its partition
        `changedLater` if that is above 0: what is faded in over the block. */
    void multiplyAccumulate (const Input&, const Spectrum* filter, int count, float scale, Spectrum (&sum)[2],
                             const Spectrum* change = nullptr, int changedLater = 0, Spectrum* changeSum = nullptr) noexcept;

    /** Both ears' output for the block from their summed spectra, scaled: one
        inverse transform, blockSize samples each. */
    void outputOf (const Spectrum (&ears)[2], float* left, float* right) noexcept;

    /** Adds a span of a block's output into two channels: what plays steadily,
        and what fades in over the block (from nothing before its first sample
        to whole at its last); either may be missing. */
    void addSpan (const float* const (&steady)[2], const float* const (&ramp)[2], int start, int length,
                  float* const* channels) noexcept;

    /** A filter's partition from its blockSize taps: the spectrum of the
        zero-padded block, in the packed form (2 * numBins floats). Not on
        the audio thread. */
    void transformPartition (const float* taps, float* spectrum) noexcept;

    /** filter += change, in one partition of both ears ([ear][partition]). */
    void addPartition (const Spectrum* change, Spectrum* filter, int numPartitions, int partition) noexcept;
}
