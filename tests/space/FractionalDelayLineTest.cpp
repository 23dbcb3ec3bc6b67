// A voice's delay line on its own: reads between samples against the sound
// delayed exactly (a sine, whose delayed value is known in closed form), and a
// gliding delay against the crossfade of the reads at its two ends.
#include "space/binaural/FractionalDelayLine.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cmath>

namespace
{
    constexpr double frequency = 0.013;   // cycles per sample: 620 Hz at 48 kHz

    double sineAt (double n) { return std::sin (juce::MathConstants<double>::twoPi * frequency * n); }

    /** Writes a sine in chunks of `chunk`, reading each chunk back at delay(n), the chunk's index. */
    template <typename Read>
    std::vector<float> writeAndRead (FractionalDelayLine& line, int numChunks, int chunk, Read read)
    {
        std::vector<float> out;
        for (int c = 0; c < numChunks; ++c)
        {
            float in[64], delayed[64];
            for (int i = 0; i < chunk; ++i)
                in[i] = (float) sineAt (c * chunk + i);
            line.write (in, chunk);
            read (c, delayed);
            out.insert (out.end(), delayed, delayed + chunk);
        }
        return out;
    }
}

TEST (FractionalDelayLine, ReadsTheSoundAsItWasThatLongAgo)
{
    // Delays under a sample, whole and fractional, and as long as the line holds;
    // more is written than the ring's size, so that reads cross its wrap.
    for (const auto delay : { 1.0f, 1.25f, 7.5f, 30.73f, 59.9f })
    {
        SCOPED_TRACE (delay);
        FractionalDelayLine line;
        line.setMaximumDelay (60.0f, 64);
        constexpr int chunk = 37, numChunks = 40;
        const auto out = writeAndRead (line, numChunks, chunk, [&] (int, float* o) { line.read (delay, o, chunk); });

        // Four-point Lagrange at this frequency is exact to about -90 dB.
        for (size_t n = 64; n < out.size(); ++n)
            ASSERT_NEAR (out[n], sineAt ((double) n - delay), 1.0e-4) << n;
    }
}

TEST (FractionalDelayLine, UnderOneSampleTheLatestFourPointsAreUsed)
{
    // A delay of half a sample extrapolates from the four latest samples: it
    // never reads a sample not yet written.
    FractionalDelayLine line;
    line.setMaximumDelay (10.0f, 64);
    const auto out = writeAndRead (line, 10, 16, [&] (int, float* o) { line.read (0.5f, o, 16); });
    for (size_t n = 16; n < out.size(); ++n)
        ASSERT_NEAR (out[n], sineAt ((double) n - 0.5), 1.0e-3) << n;
}

TEST (FractionalDelayLine, AGlidingDelayCrossfadesItsTwoEnds)
{
    // Over each chunk the delay moves on by a step; what is read is the read
    // at the chunk before's delay faded into the read at this chunk's, and a
    // step across a whole sample as well as within one.
    for (const auto step : { 0.2f, 1.7f })
    {
        SCOPED_TRACE (step);
        constexpr int chunk = 32, numChunks = 12;
        auto delayAt = [step] (int c) { return 3.3f + step * (float) c; };

        FractionalDelayLine gliding, fixedFrom, fixedTo;
        for (auto* line : { &gliding, &fixedFrom, &fixedTo })
            line->setMaximumDelay (40.0f, chunk);

        std::vector<float> from, to;
        const auto glided = writeAndRead (gliding, numChunks, chunk, [&] (int c, float* o) { gliding.readGliding (delayAt (c - 1), delayAt (c), o, chunk); });
        from = writeAndRead (fixedFrom, numChunks, chunk, [&] (int c, float* o) { fixedFrom.read (delayAt (c - 1), o, chunk); });
        to = writeAndRead (fixedTo, numChunks, chunk, [&] (int c, float* o) { fixedTo.read (delayAt (c), o, chunk); });

        for (size_t n = chunk; n < glided.size(); ++n)
        {
            const auto share = (double) (n % chunk + 1) / chunk;
            ASSERT_NEAR (glided[n], from[n] + share * (to[n] - from[n]), 1.0e-5) << n;
        }
    }
}
