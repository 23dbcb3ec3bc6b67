#pragma once

#include "ChunkLoops.h"
#include "FastMath.h"
#include "VoiceParameters.h"

#include <algorithm>

/**
    The stages of the voices' sound from their oscillators' phases to their
    filters, for a group of up to eight voices at once: each voice is one lane,
    each table holds a chunk's samples as rows of eight lanes, and every stage
    runs down the rows for all of them together.

    Per lane and sample, exactly what one voice alone computes:
    - phases: each oscillator's phase p advances by its increment and drops its
      whole part, and leaves the lanes as 1 - 2p, from which the saw (its
      negative, exactly), the square (its sign) and the sine follow;
    - the waves, crossfaded by "oscMix", with the noise added on top;
    - the drive, tanh of the mix times the drive gain;
    - the filter's coefficients from the cutoff, or one set for a lane whose
      cutoff holds still over the chunk;
    - the filter, a topology-preserving state-variable low-pass (the
      framework's equations), whose output replaces the signal.

    A phase stays a chain added up one sample at a time, never computed from
    the note's start: a frequency such as 220 Hz at 48 kHz lands exactly on its
    wave's edges, and only the same additions land on the same side of them.
    So the chains are what run side by side: eight voices' phases (and filter
    recurrences) per vector, and two groups in one loop, so that one group's
    chain proceeds while the other's waits.
*/
namespace LaneKernels
{
    constexpr int width = 8;

    /** A chunk of up to eight voices, one voice in each column of every table. */
    struct ChunkLanes
    {
        // Each oscillator's phase p at every sample, as 1 - 2p, and where and how
        // fast each one goes on; the start becomes the next chunk's start once
        // the phases are out.
        alignas (Chunk::alignment) float centred1[Chunk::maxSamples][width], centred2[Chunk::maxSamples][width];
        alignas (Chunk::alignment) double start1[width], start2[width], increment1[width], increment2[width];

        // The noise, when there is any, as each voice's own generator draws it.
        alignas (Chunk::alignment) float noise[Chunk::maxSamples][width];

        // The filter's coefficients at every sample (g holds the cutoffs until
        // they are known), or, for a voice whose cutoff holds still over the
        // chunk, once in the `held` rows.
        alignas (Chunk::alignment) float g[Chunk::maxSamples][width], gh[Chunk::maxSamples][width],
                                         ghDamping[Chunk::maxSamples][width];
        alignas (Chunk::alignment) float heldCutoff[width], heldG[width], heldGh[width], heldGhDamping[width];
        bool cutoffHeld[width];

        // The waves, then the filter's input (already scaled by g h), then its output.
        alignas (Chunk::alignment) float signal[Chunk::maxSamples][width], secondWave[Chunk::maxSamples][width];
        alignas (Chunk::alignment) float state1[width], state2[width];

        // Whether every lane's cutoff holds still over the chunk.
        bool cutoffsHeld = true;

        /** A table's rows, which lie one after another, as one run of values. */
        static float* allRows (float (&table)[Chunk::maxSamples][width]) noexcept { return &table[0][0]; }

        /** A lane without a voice computes silence. */
        void clearLane (int lane, int numSamples, bool withNoise) noexcept;

        /** A group without voices: its filter reads silence. */
        void clearGroup (int numSamples) noexcept;

        /** Notes whether every lane's cutoff holds still; if not, writes the held
            ones out sample by sample, for computeCoefficients to take with the rest. */
        void gatherCutoffs (int numSamples) noexcept;
    };

    /** The filter's coefficients g = tan (pi fc / fs), g h with h = 1 / (1 + R2 g + g^2),
        and g h (g + R2), from g as a fraction n / d, with one division for all:
        g h = n d / q and g h (g + R2) = n (n + R2 d) / q, where q = d^2 + R2 n d + n^2. */
    struct FilterCoefficients { float g, gh, ghDamping; };

    inline FilterCoefficients filterCoefficients (FastMath::Fraction tan, float r2) noexcept
    {
        const auto n = tan.numerator, d = tan.denominator;
        const auto q = d * (d + r2 * n) + n * n;
        const auto inverse = 1.0f / (d * q);
        const auto overQ = d * inverse;
        return { n * q * inverse, n * d * overQ, n * (n + r2 * d) * overQ };
    }

    /** Advances two groups' oscillator phases over a chunk. */
    void runPhases (ChunkLanes&, ChunkLanes&, int numSamples) noexcept;

    /** The filter's coefficients for every lane and sample, from the cutoffs in `g`. */
    void computeCoefficients (ChunkLanes&, int numSamples, const BlockSettings&) noexcept;

    /** The waves, their mix, the noise, the drive, and the scaling by g h. */
    void shape (ChunkLanes&, int numSamples, const BlockSettings&) noexcept;

    /** Runs two groups' filters over a chunk. */
    void runFilters (ChunkLanes&, ChunkLanes&, int numSamples) noexcept;
}
