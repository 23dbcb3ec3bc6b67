/*
 * Implements the overlap-save convolution for the two ears of many voices. Each voice's Input
 * turns its two-block window into packed spectra with one complex transform per block. It stores
 * those spectra in a ring of slots, and multiplyAccumulate reads them back against a filter's
 * partitions. Products keep the four real products of each complex multiply apart in vectors, so
 * that bin 0's packed DC and Nyquist can be set right afterwards. outputOf rebuilds one full
 * complex spectrum from both ears' sums and inverts it once, and addSpan mixes the result in,
 * optionally fading it in. Within a block, transform must run before multiplyAccumulate reads the
 * current slot, and startNextBlock moves on to the next block.
 */
#include "PartitionedConvolution.h"
#include "BinVectors.h"
#include "SplitFft.h"
#include "engine/ChunkLoops.h"

#include <algorithm>

namespace PartitionedConvolution
{
    namespace
    {
        using namespace BinVectors;
        constexpr int bins = numBins;
        constexpr int block = blockSize;
        static_assert (bins % binsPerVector == 0);
        static_assert (SplitFft::size == fftSize);

        /** The four products of complex bins kept apart, so that the first bin,
            which holds two real ones (DC and Nyquist), can take its own two. */
        struct Products
        {
            // Each member is one vector of binsPerVector bins; the complex product is formed from
            // them only in addTo.
            Bins reRe {}, imIm {}, reIm {}, imRe {};

            // Reads the vector at bin k from each spectrum's real half (offset 0) and imaginary
            // half (offset bins).
            void add (const float* x, const float* h, int k) noexcept
            {
                const auto xRe = binsAt (x + k), xIm = binsAt (x + bins + k);
                const auto hRe = binsAt (h + k), hIm = binsAt (h + bins + k);
                reRe += xRe * hRe;
                imIm += xIm * hIm;
                reIm += xRe * hIm;
                imRe += xIm * hRe;
            }

            void addTo (Spectrum& sum, int k, float scale) const noexcept
            {
                auto* re = sum.values + k;
                auto* im = sum.values + bins + k;
                // Taken before the vector lines overwrite re[0] and im[0]. Bin 0 holds two real
                // values, so DC is just xRe·hRe and Nyquist just xIm·hIm, not the complex product
                // the vector lines give that slot.
                const auto dc = re[0] + scale * reRe[0], nyquist = im[0] + scale * imIm[0];
                binsAt (re) += scale * (reRe - imIm);
                binsAt (im) += scale * (reIm + imRe);

                // Only the first vector holds the packed bin; every other bin keeps the complex
                // product.
                if (k == 0)
                {
                    re[0] = dc;
                    im[0] = nyquist;
                }
            }
        };

        /** The spectra of both ears' inputs from one complex transform, the left
            ear's input in its real part and the right's in its imaginary part:
            L(k) = (U(k) + conj U(N-k)) / 2, R(k) = (U(k) - conj U(N-k)) / 2i. */
        QELVANE_VECTOR_CLONES void transformInputs (const float* leftWindow, const float* rightWindow,
                                                    Spectrum& left, Spectrum& right) noexcept
        {
            alignas (SplitFft::alignment) float re[fftSize], im[fftSize];
            SplitFft::get().forward (leftWindow, rightWindow, re, im);

            auto* l = left.values;
            auto* r = right.values;
            // U(0) and U(N/2) are sums of two real transforms at real bins, so their real parts
            // are the left ear's DC and Nyquist and their imaginary parts the right's, packed into
            // slots 0 and bins.
            l[0] = re[0];  l[bins] = re[bins];
            r[0] = im[0];  r[bins] = im[bins];

            // m mirrors k: with fftSize 256, k = 1 pairs with 255; k stops below bins because bin
            // bins (the Nyquist) is packed above.
            for (int k = 1; k < bins; ++k)
            {
                const auto m = fftSize - k;
                l[k] = 0.5f * (re[k] + re[m]);
                l[bins + k] = 0.5f * (im[k] - im[m]);
                r[k] = 0.5f * (im[k] + im[m]);
                r[bins + k] = 0.5f * (re[m] - re[k]);
            }
        }

        /** The block filled becomes the block before, and the next one starts empty. */
        QELVANE_VECTOR_CLONES void shiftWindow (float (&ears)[2][fftSize]) noexcept
        {
            // Copies the second half over the first and zeroes the second, a vector at a time;
            // block is a multiple of binsPerVector because bins equals block and the static_assert
            // holds.
            for (auto& ear : ears)
                for (int i = 0; i < block; i += binsPerVector)
                {
                    binsAt (ear + i) = binsAt (ear + block + i);
                    binsAt (ear + block + i) = Bins {};
                }
        }
    }

    //==============================================================================
    void Input::setNumPartitions (int newNumPartitions)
    {
        numPartitions = newNumPartitions;
        // Two ears of one slot per partition; clear() then also resets current, which must lie
        // below the new count.
        history.resize (2 * (size_t) numPartitions);
        clear();
    }

    void Input::clear() noexcept
    {
        std::fill (&window.ears[0][0], &window.ears[1][fftSize], 0.0f);
        std::fill (history.begin(), history.end(), Spectrum {});
        current = 0;
    }

    void Input::transform() noexcept
    {
        // Writes the current slot each time, so calling it again as the block fills replaces the
        // partial spectrum rather than adding to it.
        transformInputs (window.ears[0], window.ears[1], history[(size_t) current], history[(size_t) (numPartitions + current)]);
    }

    void Input::startNextBlock() noexcept
    {
        shiftWindow (window.ears);
        // Wraps to slot 0, which holds the spectrum from numPartitions blocks back until transform
        // overwrites it; with 4 partitions, current goes 2, 3, 0.
        current = current + 1 < numPartitions ? current + 1 : 0;
    }

    //==============================================================================
    QELVANE_VECTOR_CLONES void multiplyAccumulate (const Input& input, const Spectrum* filter, int count, float scale,
                                                   Spectrum (&sum)[2], const Spectrum* change, int changedLater,
                                                   Spectrum* changeSum) noexcept
    {
        // Read once: the sums' stores may alias anything, the input included.
        const auto numPartitions = input.getNumPartitions();
        const auto current = input.slotOf (0);
        const auto* history = input.spectra();
        // Same ring arithmetic as Input::slotOf, valid for p from 0 to numPartitions; current 1,
        // numPartitions 4 and p 3 give slot 2.
        auto slotOf = [&] (int p) { return current >= p ? current - p : current - p + numPartitions; };

        const auto laterSlot = slotOf (changedLater);

        // Bins outermost: each vector's products over all partitions collect in locals, so each
        // sum is read and written once per vector.
        for (int k = 0; k < bins; k += binsPerVector)
        {
            Products products[2], changed[2];

            for (int p = 0; p < count; ++p)
            {
                const auto slot = slotOf (p);
                for (int ear = 0; ear < 2; ++ear)
                    products[ear].add (history[ear * numPartitions + slot].values, filter[ear * numPartitions + p].values, k);
            }

            for (int ear = 0; ear < 2; ++ear)
                products[ear].addTo (sum[ear], k, scale);

            if (change != nullptr)
            {
                for (int ear = 0; ear < 2; ++ear)
                {
                    // The current slot pairs with the change's first partition, and laterSlot with
                    // partition changedLater, the same pairing of blocks back with partition that
                    // the steady filter uses.
                    changed[ear].add (history[ear * numPartitions + current].values, change[ear * numPartitions].values, k);
                    if (changedLater > 0)
                        changed[ear].add (history[ear * numPartitions + laterSlot].values, change[ear * numPartitions + changedLater].values, k);
                    changed[ear].addTo (changeSum[ear], k, 1.0f);
                }
            }
        }
    }

    void transformPartition (const float* taps, float* spectrum) noexcept
    {
        // A partition at the start of a zero-padded block: overlap-save's filter.
        alignas (SplitFft::alignment) float re[fftSize] {}, im[fftSize] {};
        alignas (SplitFft::alignment) float outRe[fftSize], outIm[fftSize];
        // Taps fill the first half and the second stays zero, so the circular convolution's second
        // half equals the linear one, which is what overlap-save reads.
        std::copy (taps, taps + blockSize, re);
        SplitFft::get().forward (re, im, outRe, outIm);

        std::copy (outRe, outRe + numBins, spectrum);
        std::copy (outIm, outIm + numBins, spectrum + numBins);
        // For real taps, bin 0's imaginary part is zero, so its slot takes the real Nyquist value.
        spectrum[numBins] = outRe[numBins];   // the Nyquist bin, real
    }

    QELVANE_VECTOR_CLONES void outputOf (const Spectrum (&ears)[2], float* left, float* right) noexcept
    {
        alignas (SplitFft::alignment) float zRe[fftSize], zIm[fftSize], outRe[fftSize], outIm[fftSize];
        const auto* l = ears[0].values;
        const auto* r = ears[1].values;

        // Z = L + iR over the whole spectrum, from the halves of two real signals' spectra.
        zRe[0] = l[0];     zIm[0] = r[0];
        // Packed slot bins holds each ear's Nyquist, which is real, so it goes straight into Z's
        // bin fftSize / 2.
        zRe[bins] = l[bins]; zIm[bins] = r[bins];
        for (int k = 1; k < bins; ++k)
        {
            zRe[k] = l[k] - r[bins + k];
            zIm[k] = l[bins + k] + r[k];
            // Z(N−k) = conj L(k) + i·conj R(k), which keeps z's real part as the left output and
            // its imaginary part as the right.
            zRe[fftSize - k] = l[k] + r[bins + k];
            zIm[fftSize - k] = r[k] - l[bins + k];
        }

        SplitFft::get().inverse (zRe, zIm, outRe, outIm);

        // Overlap-save: the frame's second half is the block's output.
        constexpr float scale = 1.0f / (float) fftSize;
        // Scaling by 1 / fftSize (1/256) is applied here, once, to the inverse's output.
        for (int i = 0; i < block; ++i)
        {
            left[i] = scale * outRe[block + i];
            right[i] = scale * outIm[block + i];
        }
    }

    QELVANE_VECTOR_CLONES void addSpan (const float* const (&steady)[2], const float* const (&ramp)[2], int start, int length,
                                        float* const* channels) noexcept
    {
        for (int ear = 0; ear < 2; ++ear)
        {
            auto* out = channels[ear];
            if (steady[ear] != nullptr)
                for (int i = 0; i < length; ++i)
                    out[i] += steady[ear][start + i];

            if (ramp[ear] != nullptr)
                for (int i = 0; i < length; ++i)
                    out[i] += ramp[ear][start + i] * ((float) (start + i + 1) * (1.0f / (float) block));
        }
    }

    QELVANE_VECTOR_CLONES void addPartition (const Spectrum* change, Spectrum* filter, int numPartitions, int partition) noexcept
    {
        // Adds every float of both ears' spectra, the packed Nyquist included, since addition
        // works slot by slot.
        for (const auto index : { partition, numPartitions + partition })
            for (int k = 0; k < 2 * bins; k += binsPerVector)
                binsAt (filter[index].values + k) += binsAt (change[index].values + k);
    }
}
