// The room's one-pole, unrolled over blocks of eight, against the recursion
// it stands for, sample by sample, however a signal is cut into runs.
#include "space/room/UnrolledOnePole.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace
{
    struct Case
    {
        const char* what;
        float gain, pole;
        std::vector<int> runs;   // the signal's runs, in order
    };
}

TEST (UnrolledOnePole, GivesTheRecursionsOutputsHoweverTheSignalIsCut)
{
    const Case cases[] = {
        { "a wall's low-pass, in whole blocks", 0.65f, 0.35f, { 64, 64, 64 } },
        { "a long ringing pole, in ragged runs", 0.02f, 0.98f, { 1, 7, 8, 9, 15, 17, 63, 64, 3 } },
        { "a line's loss, runs shorter than a block", 0.9f, 0.08f, { 3, 5, 2, 7, 1, 6, 4 } },
        { "a negative pole", 0.5f, -0.4f, { 13, 40, 11 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        UnrolledOnePole filter;
        filter.set (c.gain, c.pole);

        juce::Random random (7);
        float state = 0.3f, expectedState = 0.3f;
        for (const auto length : c.runs)
        {
            std::vector<float> in ((size_t) length), out ((size_t) length, 0.0f);
            for (auto& x : in)
                x = random.nextFloat() * 2.0f - 1.0f;

            // Every other run from one buffer into another, the rest in place.
            if (length % 2 == 0)
                filter.process (in.data(), out.data(), length, state);
            else
            {
                out = in;
                filter.process (out.data(), length, state);
            }

            for (int k = 0; k < length; ++k)
            {
                expectedState = c.gain * in[(size_t) k] + c.pole * expectedState;
                ASSERT_NEAR (out[(size_t) k], expectedState, 1.0e-5f) << "run of " << length << ", sample " << k;
            }
            ASSERT_NEAR (state, expectedState, 1.0e-5f) << "the state after a run of " << length;
        }
    }
}

TEST (UnrolledOnePole, AsALowPassHasItsCornerWhereItIsSet)
{
    // |H| at the cutoff of y += c (x - y), measured from a sine's steady output.
    for (const auto rate : { 44100.0, 48000.0, 192000.0 })
    {
        UnrolledOnePole lowPass;
        lowPass.setLowPass (8000.0, rate);

        const auto length = (int) rate / 10;
        std::vector<float> sine ((size_t) length);
        for (int k = 0; k < length; ++k)
            sine[(size_t) k] = (float) std::sin (2.0 * juce::MathConstants<double>::pi * 8000.0 * k / rate);

        auto state = 0.0f;
        auto filtered = sine;
        lowPass.process (filtered.data(), length, state);

        double in = 0.0, out = 0.0;
        for (int k = length / 2; k < length; ++k)
        {
            in += (double) sine[(size_t) k] * sine[(size_t) k];
            out += (double) filtered[(size_t) k] * filtered[(size_t) k];
        }

        // The one-pole's response there: c / |1 - (1 - c) e^-jw|, about -3 dB
        // while the cutoff is well below the Nyquist frequency.
        const auto c = 1.0 - std::exp (-2.0 * juce::MathConstants<double>::pi * 8000.0 / rate);
        const auto w = 2.0 * juce::MathConstants<double>::pi * 8000.0 / rate;
        const auto expected = c / std::abs (std::complex<double> (1.0, 0.0) - (1.0 - c) * std::polar (1.0, -w));
        EXPECT_NEAR (std::sqrt (out / in), expected, 0.01) << rate << " Hz";
    }
}
