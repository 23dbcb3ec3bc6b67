#include "LaneKernels.h"

#include <cstring>

namespace LaneKernels
{
    namespace
    {
        // Eight floats, four doubles and four floats that GCC and clang turn into
        // vector instructions: two SSE registers or one on the baseline, one AVX
        // register where the AVX2 clone runs. A row of the lanes, or half of one,
        // is one of these, read in place.
        typedef float Lanes __attribute__ ((vector_size (32), aligned (32), may_alias));
        typedef double Doubles __attribute__ ((vector_size (32), aligned (32), may_alias));
        typedef float HalfLanes __attribute__ ((vector_size (16), aligned (16), may_alias));
        static_assert (sizeof (Lanes) == width * sizeof (float) && sizeof (Doubles) == 4 * sizeof (double)
                       && sizeof (HalfLanes) == 4 * sizeof (float));

        Lanes& lanesAt (float* p) noexcept           { return *reinterpret_cast<Lanes*> (p); }
        HalfLanes& halfLanesAt (float* p) noexcept   { return *reinterpret_cast<HalfLanes*> (p); }
        Doubles& doublesAt (double* p) noexcept      { return *reinterpret_cast<Doubles*> (p); }
        const Doubles& doublesAt (const double* p) noexcept { return *reinterpret_cast<const Doubles*> (p); }

        /** The next phase in [0, 1): p + increment less its whole part. The whole
            part is taken off only when there is one, which gives the same result
            and keeps the floor out of the chain from one sample to the next. */
        double advancePhase (double p, double increment) noexcept
        {
            p += increment;
            return p >= 1.0 ? p - std::floor (p) : p;
        }

        /** One oscillator's wave from its phases p, each given as 1 - 2p: the saw
            2p - 1 is its negative exactly, the square's p < 0.5 is its sign, and
            sin (2 pi p) = sin (pi (1 - 2p)). */
        QELVANE_VECTOR_CLONES void renderWave (int waveIndex, const float* centredPhases, float* out, int numSamples) noexcept
        {
            switch (waveIndex)
            {
                case 1:
                    for (int i = 0; i < numSamples; ++i)
                        out[i] = centredPhases[i] > 0.0f ? 1.0f : -1.0f;
                    break;

                case 2:
                    for (int i = 0; i < numSamples; ++i)
                        out[i] = FastMath::sinPif (centredPhases[i]);
                    break;

                default:
                    for (int i = 0; i < numSamples; ++i)
                        out[i] = -centredPhases[i];
                    break;
            }
        }
    }

    //==============================================================================
    void ChunkLanes::clearLane (int lane, int numSamples, bool withNoise) noexcept
    {
        start1[lane] = start2[lane] = increment1[lane] = increment2[lane] = 0.0;
        heldCutoff[lane] = heldG[lane] = heldGh[lane] = heldGhDamping[lane] = 0.0f;
        cutoffHeld[lane] = true;
        state1[lane] = state2[lane] = 0.0f;

        if (withNoise)
            for (int i = 0; i < numSamples; ++i)
                noise[i][lane] = 0.5f;
    }

    void ChunkLanes::clearGroup (int numSamples) noexcept
    {
        for (int lane = 0; lane < width; ++lane)
            clearLane (lane, numSamples, false);

        cutoffsHeld = true;
        std::fill (allRows (signal), allRows (signal) + numSamples * width, 0.0f);
    }

    void ChunkLanes::gatherCutoffs (int numSamples) noexcept
    {
        cutoffsHeld = std::all_of (cutoffHeld, cutoffHeld + width, [] (bool held) { return held; });

        if (! cutoffsHeld)
            for (int lane = 0; lane < width; ++lane)
                if (cutoffHeld[lane])
                    for (int i = 0; i < numSamples; ++i)
                        g[i][lane] = heldCutoff[lane];
    }

    //==============================================================================
    QELVANE_VECTOR_CLONES void runPhases (ChunkLanes& first, ChunkLanes& second, int numSamples) noexcept
    {
        // Below one cycle per sample a phase that passes 1 is below 2, and taking 1
        // off is taking its whole part off. Above (a very high note at a low rate)
        // each phase is advanced on its own.
        bool belowOneCycle = true;
        for (auto* lanes : { &first, &second })
            for (int v = 0; v < width; ++v)
                belowOneCycle &= lanes->increment1[v] < 1.0 && lanes->increment2[v] < 1.0;

        if (! belowOneCycle)
        {
            for (auto* lanes : { &first, &second })
                for (int v = 0; v < width; ++v)
                    for (int i = 0; i < numSamples; ++i)
                    {
                        lanes->centred1[i][v] = (float) (1.0 - 2.0 * lanes->start1[v]);
                        lanes->centred2[i][v] = (float) (1.0 - 2.0 * lanes->start2[v]);
                        lanes->start1[v] = advancePhase (lanes->start1[v], lanes->increment1[v]);
                        lanes->start2[v] = advancePhase (lanes->start2[v], lanes->increment2[v]);
                    }
            return;
        }

        // A quarter of a group's phases: four lanes of one oscillator.
        struct Quarter
        {
            Doubles phase, increment;
            double* start;
            float* centred;

            Quarter (double* starts, const double* increments, float* firstCentred)
                : phase (doublesAt (starts)), increment (doublesAt (increments)),
                  start (starts), centred (firstCentred) {}

            void step (int i) noexcept
            {
                const Doubles one = { 1.0, 1.0, 1.0, 1.0 };
                halfLanesAt (centred + i * width) = __builtin_convertvector (one - (phase + phase), HalfLanes);
                phase += increment;
                phase = phase >= one ? phase - one : phase;
            }

            void finish() noexcept { doublesAt (start) = phase; }
        };

        // Each group's two oscillators, each in two quarters of four lanes.
        Quarter quarters[] = {
            { first.start1,      first.increment1,      ChunkLanes::allRows (first.centred1) },
            { first.start1 + 4,  first.increment1 + 4,  ChunkLanes::allRows (first.centred1) + 4 },
            { first.start2,      first.increment2,      ChunkLanes::allRows (first.centred2) },
            { first.start2 + 4,  first.increment2 + 4,  ChunkLanes::allRows (first.centred2) + 4 },
            { second.start1,     second.increment1,     ChunkLanes::allRows (second.centred1) },
            { second.start1 + 4, second.increment1 + 4, ChunkLanes::allRows (second.centred1) + 4 },
            { second.start2,     second.increment2,     ChunkLanes::allRows (second.centred2) },
            { second.start2 + 4, second.increment2 + 4, ChunkLanes::allRows (second.centred2) + 4 },
        };

        for (int i = 0; i < numSamples; ++i)
            for (auto& q : quarters)
                q.step (i);

        for (auto& q : quarters)
            q.finish();
    }

    // In one pass over the group rather than one per voice.
    QELVANE_VECTOR_CLONES void computeCoefficients (ChunkLanes& lanes, int numSamples, const BlockSettings& s) noexcept
    {
        auto* g = ChunkLanes::allRows (lanes.g);
        auto* gh = ChunkLanes::allRows (lanes.gh);
        auto* ghDamping = ChunkLanes::allRows (lanes.ghDamping);
        const auto r2 = s.damping;

        for (int k = 0; k < numSamples * width; ++k)
        {
            const auto c = filterCoefficients (FastMath::tanQuarterTurnFraction (s.piOverRate * g[k]), r2);
            g[k] = c.g;
            gh[k] = c.gh;
            ghDamping[k] = c.ghDamping;
        }
    }

    QELVANE_VECTOR_CLONES void shape (ChunkLanes& lanes, int numSamples, const BlockSettings& s) noexcept
    {
        const auto count = numSamples * width;
        auto* mix = ChunkLanes::allRows (lanes.signal);
        auto* second = ChunkLanes::allRows (lanes.secondWave);

        renderWave (s.wave1, ChunkLanes::allRows (lanes.centred1), mix, count);
        renderWave (s.wave2, ChunkLanes::allRows (lanes.centred2), second, count);

        for (int k = 0; k < count; ++k)
            mix[k] = mix[k] + (second[k] - mix[k]) * s.oscMix;

        if (s.noise != 0.0f)
        {
            const auto* noise = ChunkLanes::allRows (lanes.noise);
            for (int k = 0; k < count; ++k)
                mix[k] = mix[k] + s.noise * (2.0f * noise[k] - 1.0f);
        }

        // The filter's high-pass output only ever enters multiplied by g, so g h is
        // taken into the input beforehand (see runFilters).
        const auto* gh = lanes.cutoffsHeld ? lanes.heldGh : ChunkLanes::allRows (lanes.gh);
        const auto stride = lanes.cutoffsHeld ? 0 : width;

        for (int i = 0; i < numSamples; ++i)
            for (int v = 0; v < width; ++v)
                lanes.signal[i][v] = FastMath::tanh (lanes.signal[i][v] * s.driveGain) * gh[i * stride + v];
    }

    QELVANE_VECTOR_CLONES void runFilters (ChunkLanes& first, ChunkLanes& second, int numSamples) noexcept
    {
        struct Group
        {
            // With every cutoff held, each sample reads the same coefficients.
            explicit Group (ChunkLanes& l)
                : lanes (l),
                  g (l.cutoffsHeld ? l.heldG : ChunkLanes::allRows (l.g)),
                  gh (l.cutoffsHeld ? l.heldGh : ChunkLanes::allRows (l.gh)),
                  ghDamping (l.cutoffsHeld ? l.heldGhDamping : ChunkLanes::allRows (l.ghDamping)),
                  stride (l.cutoffsHeld ? 0 : width),
                  s1 (lanesAt (l.state1)), s2 (lanesAt (l.state2)) {}

            // a = g yHP = gh x - gh (g + R2) s1 - gh s2, with gh x already in the signal.
            void step (int i) noexcept
            {
                const auto at = i * stride;
                const auto a = lanesAt (lanes.signal[i]) - lanesAt (ghDamping + at) * s1 - lanesAt (gh + at) * s2;
                const auto yBP = a + s1;
                s1 = a + yBP;
                const auto b = lanesAt (g + at) * yBP;
                const auto yLP = b + s2;
                s2 = b + yLP;
                lanesAt (lanes.signal[i]) = yLP;
            }

            void finish() noexcept
            {
                lanesAt (lanes.state1) = s1;
                lanesAt (lanes.state2) = s2;
            }

            ChunkLanes& lanes;
            float *g, *gh, *ghDamping;
            int stride;
            Lanes s1, s2;
        };

        Group a (first), b (second);

        for (int i = 0; i < numSamples; ++i)
        {
            a.step (i);
            b.step (i);
        }

        a.finish();
        b.finish();
    }
}
