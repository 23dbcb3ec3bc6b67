#include "FractionalDelayLine.h"
#include "engine/ChunkLoops.h"
#include "space/DoubledRing.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

namespace
{
    // A virtual function cannot be built for several processors, and a member
    // function is not cloned: the loops live here.

    /** Where the ring's samples from `first` on lie in one run, as many as the ring holds. */
    const float* spanOfRing (const float* ring, int ringSize, int first) noexcept
    {
        return ring + (first & (ringSize - 1));
    }

    /** Reads a ring at a fixed delay (in samples, fractional) into `out`;
        `end` is where the last sample was written, plus one. Four-point
        Lagrange interpolation: a fixed fraction makes it a filter of four
        taps, which the loop runs as vector code over the span the chunk reads,
        straight from the ring. */
    QELVANE_VECTOR_CLONES void readDelayed (const float* line, int lineSize, int end, int numSamples,
                                            float delay, float* out) noexcept
    {
        // The points lie one sample before the delay to two after: under one
        // sample, the last would be a sample not yet written, and the four
        // points the latest are taken instead (t between 1 and 2).
        const auto whole = std::max (1, (int) std::floor (delay));
        const auto t = 1.0f - (delay - (float) whole);   // the fraction past the earlier of the middle two points

        // The sample read for output i lies between span[i + 1] and span[i + 2].
        const auto* span = spanOfRing (line, lineSize, end - numSamples - whole - 2);

        const auto a = (t + 1.0f) * t, b = (t - 1.0f) * (t - 2.0f);
        const float c0 = -t * (t - 1.0f) * (t - 2.0f) * (1.0f / 6.0f), c1 = 0.5f * (t + 1.0f) * b,
                    c2 = -0.5f * a * (t - 2.0f), c3 = a * (t - 1.0f) * (1.0f / 6.0f);

        for (int i = 0; i < numSamples; ++i)
            out[i] = c0 * span[i] + c1 * span[i + 1] + c2 * span[i + 2] + c3 * span[i + 3];
    }

    /** out = from + (to - from) * (i + 1) / n: a crossfade over the chunk. */
    QELVANE_VECTOR_CLONES void fadeBetween (const float* from, const float* to, float* out, int numSamples) noexcept
    {
        const auto step = 1.0f / (float) numSamples;
        for (int i = 0; i < numSamples; ++i)
            out[i] = from[i] + (to[i] - from[i]) * ((float) (i + 1) * step);
    }

    /** Reads a ring at a delay that glides over the chunk from `from` to `to`:
        the crossfade of the two reads, in one pass while both lie between the
        same two samples, as the four points' weights crossfaded. */
    QELVANE_VECTOR_CLONES void readGlidingDelay (const float* line, int lineSize, int end, int numSamples,
                                                 float from, float to, float* out) noexcept
    {
        auto weightsOf = [] (float delay, int& whole, float (&c)[4])
        {
            whole = std::max (1, (int) std::floor (delay));
            const auto t = 1.0f - (delay - (float) whole);
            const auto a = (t + 1.0f) * t, b = (t - 1.0f) * (t - 2.0f);
            c[0] = -t * (t - 1.0f) * (t - 2.0f) * (1.0f / 6.0f);
            c[1] = 0.5f * (t + 1.0f) * b;
            c[2] = -0.5f * a * (t - 2.0f);
            c[3] = a * (t - 1.0f) * (1.0f / 6.0f);
        };

        int wholeFrom = 0, wholeTo = 0;
        float cFrom[4], cTo[4];
        weightsOf (from, wholeFrom, cFrom);
        weightsOf (to, wholeTo, cTo);

        if (wholeFrom != wholeTo)
        {
            alignas (Chunk::alignment) float before[Chunk::maxSamples];
            readDelayed (line, lineSize, end, numSamples, to, out);
            readDelayed (line, lineSize, end, numSamples, from, before);
            fadeBetween (before, out, out, numSamples);
            return;
        }

        const auto* span = spanOfRing (line, lineSize, end - numSamples - wholeTo - 2);

        const auto step = 1.0f / (float) numSamples;
        const float d0 = cTo[0] - cFrom[0], d1 = cTo[1] - cFrom[1], d2 = cTo[2] - cFrom[2], d3 = cTo[3] - cFrom[3];
        for (int i = 0; i < numSamples; ++i)
        {
            const auto s = (float) (i + 1) * step;
            out[i] = (cFrom[0] + s * d0) * span[i] + (cFrom[1] + s * d1) * span[i + 1]
                   + (cFrom[2] + s * d2) * span[i + 2] + (cFrom[3] + s * d3) * span[i + 3];
        }
    }
}

void FractionalDelayLine::setMaximumDelay (float maxDelay, int maxChunk)
{
    size = juce::nextPowerOfTwo ((int) std::ceil (maxDelay) + maxChunk + 8);
    ring.assign (2 * (size_t) size, 0.0f);
    written = 0;
}

void FractionalDelayLine::clear() noexcept
{
    std::fill (ring.begin(), ring.end(), 0.0f);
}

void FractionalDelayLine::write (const float* samples, int count) noexcept
{
    DoubledRing::write (samples, count, ring.data(), size, written);
    written = (written + count) & (size - 1);
}

void FractionalDelayLine::read (float delay, float* out, int count) const noexcept
{
    readDelayed (ring.data(), size, written + size, count, delay, out);
}

void FractionalDelayLine::readGliding (float from, float to, float* out, int count) const noexcept
{
    readGlidingDelay (ring.data(), size, written + size, count, from, to, out);
}
