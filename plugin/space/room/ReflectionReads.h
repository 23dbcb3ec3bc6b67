#pragma once

#include "engine/ChunkLoops.h"
#include "space/GuardedRing.h"

#include <algorithm>
#include <array>
#include <cmath>

/**
    How a voice's reflections are read from its delay line (a GuardedRing)
    between samples, by linear interpolation, and added onto their buses,
    many at once: the kernels EarlyReflections sets up for each run, and
    what each is given. A run is at most `longestRun` samples.
*/
namespace ReflectionReads
{
    /** The most whole samples an ear's read crosses in a run and is still
        read in one pass (DelayRead::across); a delay that moves further
        (a voice thrown across the room) is read piece by piece. */
    constexpr int mostCrossed = 4;

    constexpr int longestRun = GuardedRing::guard - mostCrossed;   // a read across whole samples looks that many further

    /** A gain over a run of samples: `start` before its first, moving by `step` each sample. */
    struct Glide
    {
        float start, step;
    };

    /** A run read from a ring at a delay (samples, at least one) that moves
        over it from `from` to `to`, linearly between samples: the crossfade of
        the reads at the two delays. A reflection's delay moves a fraction of
        a sample in a chunk (a few samples on the fastest orbit in a hall),
        which the crossfade follows without the comb of reads far apart.
        `start` is where the run's first sample was written in the ring. */
    struct DelayRead
    {
        DelayRead() = default;   // left unset: every read is set before its run
        DelayRead (const float* ring, int ringSize, int start, float from, float to)
            : a (GuardedRing::runAt (ring, ringSize, start - (int) from)),
              b (GuardedRing::runAt (ring, ringSize, start - (int) to)),
              fractionA (from - (float) (int) from), fractionB (to - (float) (int) to) {}

        /** A read from a run (`run[-1]` the sample before it) whose fraction
            moves from `fractionA` before its first sample to `fractionB` at
            its last, between the same two samples throughout. */
        static DelayRead straight (const float* run, float fractionFrom, float fractionTo) noexcept
        {
            DelayRead r;
            r.a = r.b = run;
            r.fractionA = fractionFrom;
            r.fractionB = fractionTo;
            return r;
        }

        /** Whether the delay stays between the same two samples: then the
            crossfade is one read whose fraction moves, half the work. */
        bool isStraight() const noexcept { return a == b; }

        /** The read at a sample, from its terms, which a loop that copies them
            out of the struct can keep in registers. */
        template <bool straight>
        static float between (const float* a, const float* b, float fractionA, float fractionB, int k, float towardsB) noexcept
        {
            if constexpr (straight)
                return a[k] + (fractionA + towardsB * (fractionB - fractionA)) * (a[k - 1] - a[k]);

            const auto before = a[k] + fractionA * (a[k - 1] - a[k]);
            const auto after = b[k] + fractionB * (b[k - 1] - b[k]);
            return before + towardsB * (after - before);
        }

        /** The read at a sample of a delay that moves across up to
            `crossings` whole samples over the run, exactly: `b` reads at the
            largest whole delay, and the fraction past it moves from
            `fractionA` to `fractionB` (from -crossings to 1 at most); short
            of it, a pair of samples nearer is read. All crossings + 2 samples
            are loaded whatever the fraction, so that the choice is a blend:
            a few more loads than a straight read (which is this without
            crossings), and no comb. */
        template <int crossings>
        static float across (const float* b, float fractionA, float fractionB, int k, float towardsB) noexcept
        {
            const auto fraction = fractionA + towardsB * (fractionB - fractionA);
            auto near = b[k], far = b[k - 1], t = fraction;
            for (int j = 1; j <= crossings; ++j)
            {
                const auto nearer = b[k + j];
                const auto isShort = fraction < (float) (1 - j);
                far = isShort ? near : far;
                near = isShort ? nearer : near;
                t = isShort ? fraction + (float) j : t;
            }
            return near + t * (far - near);
        }

        const float* a;
        const float* b;
        float fractionA, fractionB;
    };

    /** A delay (samples, at least one) moving by `step` each sample over a
        run: `from` before its first sample, at(k) at its k-th. Read exactly,
        it is cut into pieces over which it stays between the same two
        samples, each read straight. (Its whole samples are taken by
        truncation: it is never below nought.) */
    struct DelayMove
    {
        float from, step;

        float at (int k) const noexcept { return from + step * (float) (k + 1); }
        static float whole (float delay) noexcept { return (float) (int) delay; }

        /** The end of the piece that starts at sample `first`: the first
            sample after it at which the delay lies between other samples
            than at `first`, or `end`. */
        int pieceEnd (int first, int end) const noexcept
        {
            if (step == 0.0f)
                return end;

            // Where it reaches the next whole sample up, or drops below its
            // own; then made exact against the delays as computed.
            const auto past = whole (at (first));
            const auto guess = step > 0.0f ? std::ceil ((past + 1.0f - from) / step) - 1.0f
                                           : std::floor ((past - from) / step);
            auto k = (int) std::clamp (guess, (float) (first + 1), (float) end);
            while (k > first + 1 && whole (at (k - 1)) != past)
                --k;
            while (k < end && whole (at (k)) == past)
                ++k;
            return k;
        }

        /** The piece [first, end) of a run whose first sample was written at
            `start` in a ring, read straight. */
        DelayRead piece (const float* ring, int ringSize, int start, int first, int end) const noexcept
        {
            const auto past = whole (at (first));
            const auto fractionBefore = from + step * (float) first - past;
            return DelayRead::straight (GuardedRing::runAt (ring, ringSize, start + first - (int) past),
                                        fractionBefore, fractionBefore + step * (float) (end - first));
        }
    };

    /** Where a run was written in a voice's ring. */
    struct RunInRing
    {
        const float* ring;
        int ringSize, start;
    };

    /** A reflection read at one delay line for the whole run, onto the
        virtual speakers: for ambisonics, the speakers around its direction
        (three, or while it moves to others up to six) and their gains; for
        headphones, each ear's read at its own moving delay, onto its own
        speakers (the nearest, and while it moves to the next, that one too). */
    struct SpeakerReflection
    {
        /** Whether it is read in one pass (`read`, across `crossings` whole
            samples: see DelayRead::across), or else piece by piece (`moves`). */
        static bool readsAcross (int ears, int numBuses, int crossings) noexcept
        {
            return ears == 1 && numBuses == 3 && crossings <= mostCrossed;
        }

        DelayRead read;                    // straight, to be read across `crossings`
        int crossings;
        std::array<DelayMove, 2> moves;    // exact, for each ear
        std::array<Glide, 12> gains;       // [ear][bus]
        std::array<float*, 12> buses;      // [ear][bus], each at the run's first sample
        int numBuses;
    };

    /** A reflection on a speaker over a run, read once for each ear at
        that ear's delay, with that ear's gain, onto that ear's feed:
        across as many whole samples as either ear's delay crosses (none:
        straight). */
    struct EarsReflection
    {
        /** One ear's read: from `run`, its fraction moving from `fractionFrom`
            to `fractionTo` (DelayRead::across), with its gain, onto its feed.
            Plain fields, each written on its own when a run is set up: built
            as structures and copied, they were read back wider than they were
            written, which stalls the copy. */
        struct Ear
        {
            const float* run;
            float fractionFrom, fractionTo;
            Glide gain;
            float* feed;
        };

        Ear left, right;
        int crossings;
    };

    /** A voice's six reflections over a run, on two speakers, side by side:
        where each is read (as DelayRead's terms) and its gains' glides. */
    struct WallsOnTwo
    {
        std::array<const float*, 6> a, b;
        std::array<float, 6> fractionA, fractionB, leftStart, leftStep, rightStart, rightStep;
    };

    /** A voice's six reflections on two speakers in one pass over the run,
        summed at each sample, so that the two buses are touched once: the
        first `numStraight` read straight, the rest crossfaded. */
    void readWallsIntoTwo (const WallsOnTwo&, int numStraight, int numSamples, float* left, float* right) noexcept;

    /** A voice's reflections onto the ears' feeds, each on a speaker. */
    void readWallsIntoEars (const EarsReflection* walls, int count, int numSamples) noexcept;

    /** A voice's reflections onto the virtual speakers, for one ear or two:
        three around their direction for ambisonics, in one pass; the rest
        (see SpeakerReflection::readsAcross) read piece by piece, once for
        each ear, and added to each of its speakers. */
    void readWallsOnSpeakers (const RunInRing& line, const SpeakerReflection* walls, int count, int ears,
                              int numSamples) noexcept;
}
