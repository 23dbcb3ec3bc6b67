/*
 * Builds the diffuse-field equaliser in four steps, each taking the previous step's result: the
 * area-weighted power of every response over both ears, its third-octave smoothing, the inverted
 * and centred gain in decibels, and the minimum-phase filter with that gain. The power, smoothed
 * power and gain share the bins of the transform handed to diffuseFieldPower. minimumPhaseFilter
 * reads one gain per bin of its own transform, so both transforms need the same size. Nothing is
 * kept between calls.
 */
#include "DiffuseFieldEqualiser.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace DiffuseFieldEqualiser
{
    namespace
    {
        // Powers at or below 1e-30 read as -300 dB, so a silent bin gives a finite level rather
        // than minus infinity.
        double toDb (double power) { return 10.0 * std::log10 (std::max (power, 1.0e-30)); }

        // Above the band, a set measured at a low rate has nothing to say: the
        // correction stops where its power falls this far below its level in
        // the low middle of the band.
        constexpr double silentBelowDb = 40.0;

        constexpr float pi = 3.14159265f;
    }

    std::vector<double> diffuseFieldPower (const float* responses, int numDirections, int length,
                                           const std::vector<double>& areas, const RealFft& fft)
    {
        const auto size = fft.getSize();
        const auto numBins = size / 2 + 1;
        std::vector<double> power ((size_t) numBins, 0.0);
        std::vector<float> padded ((size_t) size, 0.0f);
        std::vector<std::complex<float>> bins ((size_t) numBins);
        double totalArea = 0.0;

        for (int d = 0; d < numDirections; ++d)
        {
            const auto area = areas[(size_t) d];
            // Each direction's area counts once per ear, so dividing by the total gives the
            // area-weighted mean over both ears and all directions.
            totalArea += 2.0 * area;

            for (int ear = 0; ear < 2; ++ear)
            {
                const auto* h = responses + ((size_t) d * 2 + (size_t) ear) * (size_t) length;
                // Responses longer than the transform are cut to its size; shorter ones leave
                // padded's tail at zero, since every response overwrites the same leading samples.
                std::copy (h, h + std::min (length, size), padded.begin());
                fft.forward (padded.data(), bins.data());
                for (int k = 0; k < numBins; ++k)
                    power[(size_t) k] += area * (double) std::norm (bins[(size_t) k]);
            }
        }

        // With no directions or no area, the floor keeps the division finite and the power stays
        // zero.
        for (auto& p : power)
            p /= std::max (totalArea, 1.0e-30);

        return power;
    }

    std::vector<double> smoothedToThirdOctaves (const std::vector<double>& power, double binHz)
    {
        const auto numBins = (int) power.size();
        // The running sums make each band's mean one subtraction: bins from..to sum to sums[to +
        // 1] - sums[from].
        std::vector<double> sums ((size_t) numBins + 1, 0.0);
        for (int k = 0; k < numBins; ++k)
            sums[(size_t) k + 1] = sums[(size_t) k] + power[(size_t) k];

        const auto halfBand = std::pow (2.0, 1.0 / 6.0);
        std::vector<double> smoothed ((size_t) numBins);
        for (int k = 1; k < numBins; ++k)
        {
            const auto f = k * binHz;
            // Bands run from f / 2^(1/6) to f * 2^(1/6), a third of an octave. With 100 Hz bins,
            // bin 10 (1000 Hz) averages bins 9 to 11, while bin 1 averages only itself; bin 0
            // never enters a band and copies bin 1 below.
            const auto from = std::clamp ((int) std::ceil (f / halfBand / binHz), 1, numBins - 1);
            const auto to = std::clamp ((int) std::floor (f * halfBand / binHz), from, numBins - 1);
            smoothed[(size_t) k] = (sums[(size_t) to + 1] - sums[(size_t) from]) / (double) (to - from + 1);
        }

        smoothed[0] = numBins > 1 ? smoothed[1] : power[0];
        return smoothed;
    }

    std::vector<double> correctionDb (const std::vector<double>& smoothedPower, double binHz)
    {
        const auto numBins = (int) smoothedPower.size();
        const auto nyquist = (numBins - 1) * binHz;
        auto binAt = [&] (double f) { return std::clamp ((int) std::lround (f / binHz), 1, numBins - 1); };

        // The band corrected: from 200 Hz up to 16 kHz, or to where the set falls silent.
        const auto low = binAt (lowestCorrected);
        std::vector<double> middle;
        for (int k = low; k <= binAt (std::min (4000.0, 0.5 * nyquist)); ++k)
            middle.push_back (toDb (smoothedPower[(size_t) k]));
        // The reference level is the median decibel value from 200 Hz up to 4 kHz (or half the
        // Nyquist frequency, if lower), so a single notch or peak does not pull it.
        std::nth_element (middle.begin(), middle.begin() + (long) middle.size() / 2, middle.end());
        const auto level = middle[middle.size() / 2];

        auto high = low;
        // The band grows upward only while the next bin stays within 40 dB of that level, up to 16
        // kHz or 95% of Nyquist; the first silent bin ends it, even if louder bins follow.
        while (high + 1 <= binAt (std::min (highestCorrected, 0.95 * nyquist))
               && toDb (smoothedPower[(size_t) high + 1]) > level - silentBelowDb)
            ++high;

        // Inverted and centred: the band's decibels average to nought over
        // its octaves (each bin weighted by its share of an octave).
        std::vector<double> gain ((size_t) numBins, 0.0);
        double sum = 0.0, weights = 0.0;
        for (int k = low; k <= high; ++k)
        {
            gain[(size_t) k] = -toDb (smoothedPower[(size_t) k]);
            // A bin's share of an octave is proportional to 1/k, so the many high bins in an
            // octave do not outweigh the few low ones.
            sum += gain[(size_t) k] / k;
            weights += 1.0 / k;
        }

        for (int k = low; k <= high; ++k)
            gain[(size_t) k] = std::clamp (gain[(size_t) k] - sum / weights, -mostCorrectionDb, mostCorrectionDb);

        // Past both edges the gain is held at the edge value instead of returning to 0 dB.
        for (int k = 0; k < low; ++k)
            gain[(size_t) k] = gain[(size_t) low];
        for (int k = high + 1; k < numBins; ++k)
            gain[(size_t) k] = gain[(size_t) high];

        return gain;
    }

    std::vector<float> minimumPhaseFilter (const std::vector<double>& gainDb, const RealFft& fft)
    {
        // The real cepstrum of the gain, folded onto positive times, is the
        // cepstrum of the minimum-phase filter with that gain.
        const auto size = fft.getSize();
        const auto numBins = size / 2 + 1;
        std::vector<std::complex<float>> bins ((size_t) numBins);
        for (int k = 0; k < numBins; ++k)
            bins[(size_t) k] = (float) (gainDb[(size_t) k] * std::log (10.0) / 20.0);

        std::vector<float> cepstrum ((size_t) size);
        fft.inverse (bins.data(), cepstrum.data());
        for (int n = 0; n < size; ++n)
            cepstrum[(size_t) n] *= (n == 0 || n == size / 2 ? 1.0f : n < size / 2 ? 2.0f : 0.0f) / (float) size;

        fft.forward (cepstrum.data(), bins.data());
        // The exponential of the folded cepstrum's spectrum has the gain as its magnitude and the
        // minimum phase as its angle.
        for (auto& b : bins)
            b = std::exp (b);

        std::vector<float> filter ((size_t) size);
        fft.inverse (bins.data(), filter.data());
        filter.resize ((size_t) size / 2);

        // Scaled back, and faded out over its last eighth, where little is left.
        const auto fade = size / 8;
        for (int n = 0; n < size / 2; ++n)
        {
            auto g = 1.0f / (float) size;
            if (const auto into = n - (size / 2 - fade); into >= 0)
                g *= 0.5f * (1.0f + std::cos (pi * (float) into / (float) fade));
            filter[(size_t) n] *= g;
        }

        return filter;
    }
}
