/*
 * Reads reflections out of a voice's delay ring and adds them, with gains gliding sample by
 * sample, into buses: all six walls at once onto a left and right pair, one reflection onto the
 * three speakers around it, or one reflection onto each ear's feed of a speaker. Counts known only
 * at run time, such as how many walls read straight or how many whole samples a moving read
 * crosses, are mapped by switches onto template instances, so that each inner loop has a fixed
 * shape and can be vectorised. Every gain is `start + step * (k + 1)`: the first sample already
 * carries one step, and the run's last reaches `start + numSamples * step`.
 */
#include "ReflectionReads.h"

#include <algorithm>
#include <cstddef>

namespace ReflectionReads
{
    /** All six reflections in one pass over the run, summed at each sample,
        so that the two buses are touched once. The first `numStraight` are
        read straight, the rest crossfaded. */
    template <size_t numStraight>
    [[gnu::always_inline]] inline void readWallsIntoTwo (const WallsOnTwo& walls, int numSamples, float* left, float* right) noexcept
    {
        // towardsB climbs to exactly 1 at the run's last sample (for 4 samples: 0.25, 0.5, 0.75,
        // 1), so the crossfaded reads end wholly on their second read.
        const auto step = 1.0f / (float) numSamples;
        QELVANE_INDEPENDENT_ITERATIONS
        for (int k = 0; k < numSamples; ++k)
        {
            const auto towardsB = step * (float) (k + 1);
            const auto ramp = (float) (k + 1);
            // Summing the six walls in registers first means each bus is loaded and stored once
            // per sample rather than six times.
            auto l = 0.0f, r = 0.0f;
            const auto add = [&] (size_t w, float reflected)
            {
                l += (walls.leftStart[w] + walls.leftStep[w] * ramp) * reflected;
                r += (walls.rightStart[w] + walls.rightStep[w] * ramp) * reflected;
            };

            #pragma GCC unroll 6
            // numStraight is a template argument, so both loops have fixed trip counts and unroll
            // completely; for numStraight 6 the second loop vanishes.
            for (size_t w = 0; w < numStraight; ++w)
                add (w, DelayRead::between<true> (walls.a[w], walls.b[w], walls.fractionA[w], walls.fractionB[w], k, towardsB));

            #pragma GCC unroll 6
            for (size_t w = numStraight; w < 6; ++w)
                add (w, DelayRead::between<false> (walls.a[w], walls.b[w], walls.fractionA[w], walls.fractionB[w], k, towardsB));

            left[k] += l;
            right[k] += r;
        }
    }

    QELVANE_VECTOR_CLONES void readWallsIntoTwo (const WallsOnTwo& walls, int numStraight, int numSamples, float* left, float* right) noexcept
    {
        // Any count outside 1 to 6, zero included, takes the default and reads every wall
        // crossfaded.
        switch (numStraight)
        {
            case 6:  readWallsIntoTwo<6> (walls, numSamples, left, right); break;
            case 5:  readWallsIntoTwo<5> (walls, numSamples, left, right); break;
            case 4:  readWallsIntoTwo<4> (walls, numSamples, left, right); break;
            case 3:  readWallsIntoTwo<3> (walls, numSamples, left, right); break;
            case 2:  readWallsIntoTwo<2> (walls, numSamples, left, right); break;
            case 1:  readWallsIntoTwo<1> (walls, numSamples, left, right); break;
            default: readWallsIntoTwo<0> (walls, numSamples, left, right); break;
        }
    }

    /** A reflection into the three speakers around its direction, in one
        pass, across up to `crossings` whole samples. */
    template <int crossings>
    [[gnu::always_inline]] inline void readIntoThree (const DelayRead& read, int numSamples, const Glide& g0, const Glide& g1, const Glide& g2,
                                                      float* b0, float* b1, float* b2) noexcept
    {
        const auto* b = read.b;
        const auto fa = read.fractionA, fb = read.fractionB;
        const auto s0 = g0.start, s1 = g1.start, s2 = g2.start, d0 = g0.step, d1 = g1.step, d2 = g2.step;
        const auto step = 1.0f / (float) numSamples;
        QELVANE_INDEPENDENT_ITERATIONS
        for (int k = 0; k < numSamples; ++k)
        {
            // The crossing count is fixed at compile time, so the read across whole samples has no
            // data-dependent branch inside the loop.
            const auto reflected = DelayRead::across<crossings> (b, fa, fb, k, step * (float) (k + 1));
            const auto ramp = (float) (k + 1);
            b0[k] += (s0 + d0 * ramp) * reflected;
            b1[k] += (s1 + d1 * ramp) * reflected;
            b2[k] += (s2 + d2 * ramp) * reflected;
        }
    }

    /** A reflection into each ear's feed of one speaker, each ear reading at
        its own delay with its own gain, in one pass. */
    template <int crossings>
    [[gnu::always_inline]] inline void readIntoEars (const EarsReflection& w, int numSamples) noexcept
    {
        // The two ears read separate runs with separate fractions, so a reflection reaches them at
        // their own delays rather than at one shared delay.
        const float* lb = w.left.run;
        const float* rb = w.right.run;
        const auto lfa = w.left.fractionFrom, lfb = w.left.fractionTo, rfa = w.right.fractionFrom, rfb = w.right.fractionTo;
        const auto ls = w.left.gain.start, rs = w.right.gain.start, ld = w.left.gain.step, rd = w.right.gain.step;
        auto* l = w.left.feed;
        auto* r = w.right.feed;
        const auto step = 1.0f / (float) numSamples;
        QELVANE_INDEPENDENT_ITERATIONS
        for (int k = 0; k < numSamples; ++k)
        {
            const auto towardsB = step * (float) (k + 1);
            const auto ramp = (float) (k + 1);
            l[k] += (ls + ld * ramp) * DelayRead::across<crossings> (lb, lfa, lfb, k, towardsB);
            r[k] += (rs + rd * ramp) * DelayRead::across<crossings> (rb, rfa, rfb, k, towardsB);
        }
    }

    /** A run read at a moving delay, exactly: piece by piece, each straight. */
    [[gnu::always_inline]] inline void readExactly (const RunInRing& line, const DelayMove& move, int numSamples, float* out) noexcept
    {
        // pieceEnd splits the run where the moving delay needs a new straight read; each piece
        // then interpolates its own fractions, and its towardsB is rescaled to the piece's length
        // n.
        for (int first = 0; first < numSamples;)
        {
            const auto end = move.pieceEnd (first, numSamples);
            const auto read = move.piece (line.ring, line.ringSize, line.start, first, end);
            const auto* a = read.a;
            const auto fa = read.fractionA, fb = read.fractionB;
            const auto n = end - first;
            const auto step = 1.0f / (float) n;
            auto* o = out + first;
            QELVANE_INDEPENDENT_ITERATIONS
            for (int k = 0; k < n; ++k)
                o[k] = DelayRead::between<true> (a, a, fa, fb, k, step * (float) (k + 1));
            first = end;
        }
    }

    /** out += in with a gliding gain. */
    [[gnu::always_inline]] inline void addGliding (const float* in, float* out, int numSamples, const Glide& gain) noexcept
    {
        const auto start = gain.start, step = gain.step;
        QELVANE_INDEPENDENT_ITERATIONS
        for (int k = 0; k < numSamples; ++k)
            out[k] += (start + step * (float) (k + 1)) * in[k];
    }

    QELVANE_VECTOR_CLONES void readWallsIntoEars (const EarsReflection* walls, int count, int numSamples) noexcept
    {
        // The switch's highest case must match mostCrossed; the assert stops a build in which the
        // two drift apart.
        static_assert (mostCrossed == 4);
        for (int i = 0; i < count; ++i)
        {
            switch (walls[i].crossings)
            {
                case 0:  readIntoEars<0> (walls[i], numSamples); break;
                case 1:  readIntoEars<1> (walls[i], numSamples); break;
                case 2:  readIntoEars<2> (walls[i], numSamples); break;
                case 3:  readIntoEars<3> (walls[i], numSamples); break;
                // Counts of 4 or more all take the widest instance.
                default: readIntoEars<4> (walls[i], numSamples); break;
            }
        }
    }

    QELVANE_VECTOR_CLONES void readWallsOnSpeakers (const RunInRing& line, const SpeakerReflection* walls, int count, int ears,
                                                    int numSamples) noexcept
    {
        static_assert (mostCrossed == 4);
        for (int w = 0; w < count; ++w)
        {
            const auto& r = walls[w];
            const auto& b = r.buses;
            const auto& g = r.gains;
            // When readsAcross allows it, one pass feeds the first three buses and gains straight
            // from the ring. Otherwise the read is worked out exactly once for each ear and then
            // spread over that ear's buses.
            if (SpeakerReflection::readsAcross (ears, r.numBuses, r.crossings))
            {
                switch (r.crossings)
                {
                    case 0:  readIntoThree<0> (r.read, numSamples, g[0], g[1], g[2], b[0], b[1], b[2]); break;
                    case 1:  readIntoThree<1> (r.read, numSamples, g[0], g[1], g[2], b[0], b[1], b[2]); break;
                    case 2:  readIntoThree<2> (r.read, numSamples, g[0], g[1], g[2], b[0], b[1], b[2]); break;
                    case 3:  readIntoThree<3> (r.read, numSamples, g[0], g[1], g[2], b[0], b[1], b[2]); break;
                    default: readIntoThree<4> (r.read, numSamples, g[0], g[1], g[2], b[0], b[1], b[2]); break;
                }
                continue;
            }

            for (int ear = 0; ear < ears; ++ear)
            {
                // numSamples must not exceed longestRun, since the exact read is written here
                // first.
                alignas (Chunk::alignment) float reflected[longestRun];
                readExactly (line, r.moves[(size_t) ear], numSamples, reflected);
                for (int i = 0; i < r.numBuses; ++i)
                    addGliding (reflected, b[(size_t) (6 * ear + i)], numSamples, g[(size_t) (6 * ear + i)]);
            }
        }
    }
}
