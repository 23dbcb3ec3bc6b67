#include "ResponseResampler.h"

#include <cmath>
#include <numeric>

namespace
{
    constexpr double pi = 3.14159265358979323846;
    constexpr double beta = 12.0;
    constexpr double passedShare = 0.975;   // of the lower rate's Nyquist frequency
    constexpr long mostPhases = 4096;

    /** The modified Bessel function of the first kind, order 0, by its series. */
    double bessel0 (double x)
    {
        double sum = 1.0, term = 1.0;
        for (int k = 1; k < 60 && term > 1.0e-17 * sum; ++k)
        {
            term *= (x / (2.0 * k)) * (x / (2.0 * k));
            sum += term;
        }
        return sum;
    }
}

ResponseResampler::ResponseResampler (double fromRate, double toRate)
    : ratio (toRate / fromRate),
      cutoff (0.5 * std::min (1.0, toRate / fromRate) * passedShare)
{
    // Going down, the filter is as many input samples longer as its band is
    // narrower, to a multiple of 8 taps.
    if (ratio < 1.0)
        halfLength = (((int) (2 * halfLength / ratio) - 1) / 8 * 8 + 8) / 2;

    // Rates of whole hertz whose ratio reduces to a small fraction get a filter per phase.
    const auto from = std::lround (fromRate), to = std::lround (toRate);
    if (std::abs ((double) from - fromRate) < 1.0e-9 && std::abs ((double) to - toRate) < 1.0e-9)
    {
        const auto common = std::gcd (from, to);
        up = to / common;
        down = from / common;
    }

    if (up <= mostPhases && std::abs ((double) from - fromRate) < 1.0e-9)
    {
        phases.resize ((size_t) up * 2 * (size_t) halfLength);
        for (long p = 0; p < up; ++p)
        {
            // Output j lies at input time j * down / up: its fraction past a sample is p / up.
            const auto fraction = (double) p / (double) up;
            for (int k = 0; k < 2 * halfLength; ++k)
                phases[(size_t) p * 2 * (size_t) halfLength + (size_t) k] = (float) kernel (fraction + halfLength - 1 - k);
        }
    }
    else
    {
        up = 0;
        table.resize ((size_t) (2 * halfLength * tableSteps + 2));
        for (size_t i = 0; i < table.size(); ++i)
            table[i] = (float) kernel ((double) i / tableSteps - halfLength);
    }
}

double ResponseResampler::kernel (double offset) const
{
    // The low-pass's impulse response at an offset (in input samples) from the output's time.
    const auto x = offset / halfLength;
    if (std::abs (x) >= 1.0)
        return 0.0;

    const auto window = bessel0 (beta * std::sqrt (1.0 - x * x)) / bessel0 (beta);
    const auto sinc = offset == 0.0 ? 2.0 * cutoff : std::sin (2.0 * pi * cutoff * offset) / (pi * offset);
    return sinc * window;
}

int ResponseResampler::outputLength (int inputLength) const
{
    return (int) std::ceil ((double) inputLength * ratio - 1.0e-9);
}

void ResponseResampler::process (const float* in, int inputLength, float* out) const
{
    const auto numOut = outputLength (inputLength);

    for (int j = 0; j < numOut; ++j)
    {
        // The input samples around the output's time t: from floor(t) - 127 to floor(t) + 128.
        long whole = 0;
        const float* taps = nullptr;
        double fraction = 0.0;

        if (up > 0)
        {
            const auto position = (long) j * down;
            whole = position / up;
            taps = phases.data() + (size_t) (position % up) * 2 * (size_t) halfLength;
        }
        else
        {
            const auto t = j / ratio;
            whole = (long) std::floor (t);
            fraction = t - (double) whole;
        }

        // Only the taps that fall on the response; a dot product where the filter is made.
        const auto first = whole - halfLength + 1;
        const auto from = (int) std::max (0L, -first);
        const auto to = (int) std::min ((long) 2 * halfLength, (long) inputLength - first);
        float sum = 0.0f;

        if (taps != nullptr)
        {
            for (int k = from; k < to; ++k)
                sum += in[first + k] * taps[k];
        }
        else
        {
            for (int k = from; k < to; ++k)
            {
                const auto at = (fraction + 2 * halfLength - 1 - k) * tableSteps;
                const auto index = (size_t) at;
                const auto between = (float) (at - (double) index);
                sum += in[first + k] * (table[index] + between * (table[index + 1] - table[index]));
            }
        }

        out[j] = sum;
    }
}
