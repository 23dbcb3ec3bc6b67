#include "DirectionFilters.h"
#include "BinVectors.h"
#include "engine/ChunkLoops.h"
#include "space/CentreBlend.h"

#include <algorithm>
#include <cmath>

namespace DirectionFilters
{
    namespace
    {
        using namespace BinVectors;
        constexpr int bins = PartitionedConvolution::numBins;

        // The level of the centred sound's impulse in each ear: the two ears'
        // powers add up to the voice's own, as straight ahead.
        constexpr float centredLevel = 0.70710678f;

        // The furthest a voice's direction moves in a block (as the chord of the
        // arc, about the angle in radians) for the filter's later partitions to be
        // mixed for where it is heading: some six times the fastest orbit's step.
        constexpr double largestPredictedStep = 0.05;
    }

    Bearing bearingOf (const HrirSet& set, const VoicePosition& at, int hintTriangle) noexcept
    {
        // The voice's direction in the set's axes (front, left, up), and how near the centre.
        const auto distance = std::sqrt (at.x * at.x + at.y * at.y + at.z * at.z);
        const auto direction = distance > 1.0e-6f ? HrirSet::Direction { at.z / distance, -at.x / distance, at.y / distance }
                                                  : HrirSet::Direction { 1.0, 0.0, 0.0 };

        // The weights are made where they are kept: assigned from a copy, they
        // were read back wider than they were written, which stalls.
        Bearing b { direction, set.locate (direction, hintTriangle), CentreBlend::directionalShare (distance) };

        for (int ear = 0; ear < 2; ++ear)
        {
            float d = 0.0f, level = 0.0f;
            for (int c = 0; c < 3; ++c)
            {
                d += b.weights.weights[(size_t) c] * set.delay (b.weights.corners[(size_t) c], ear);
                level += std::max (0.0f, b.weights.weights[(size_t) c]) * set.onsetLevel (b.weights.corners[(size_t) c], ear);
            }
            b.delays[(size_t) ear] = set.getCentreDelay() + b.share * (d - set.getCentreDelay());
            b.levels[(size_t) ear] = level;
        }

        return b;
    }

    QELVANE_VECTOR_CLONES void mixPartition (const HrirSet& set, const SphereTriangulation::Weights& w, float share,
                                             int partition, Spectrum* filter, const Spectrum* less, float scale) noexcept
    {
        const auto wa = scale * share * w.weights[0], wb = scale * share * w.weights[1], wc = scale * share * w.weights[2];

        for (int ear = 0; ear < 2; ++ear)
        {
            const auto* a = set.spectrum (w.corners[0], ear, partition);
            const auto* b = set.spectrum (w.corners[1], ear, partition);
            const auto* c = set.spectrum (w.corners[2], ear, partition);
            const auto index = ear * set.getNumPartitions() + partition;
            auto* out = filter[index].values;

            if (less == nullptr)
                for (int k = 0; k < 2 * bins; k += binsPerVector)
                    binsAt (out + k) = wa * binsAt (a + k) + wb * binsAt (b + k) + wc * binsAt (c + k);
            else
                for (int k = 0; k < 2 * bins; k += binsPerVector)
                    binsAt (out + k) = wa * binsAt (a + k) + wb * binsAt (b + k) + wc * binsAt (c + k) - scale * binsAt (less[index].values + k);

            if (partition == 0)
            {
                const auto centre = scale * (1.0f - share) * centredLevel;
                for (int k = 0; k < bins; ++k)
                    out[k] += centre;
                out[bins] += centre;   // the Nyquist bin
            }
        }
    }

    void mixAll (const HrirSet& set, const SphereTriangulation::Weights& w, float share, Spectrum* filter,
                 const Spectrum* less) noexcept
    {
        for (int p = 0; p < set.getNumPartitions(); ++p)
            mixPartition (set, w, share, p, filter, less);
    }

    float weightChange (const SphereTriangulation::Weights& a, float shareA,
                        const SphereTriangulation::Weights& b, float shareB) noexcept
    {
        auto change = std::abs (shareA - shareB);
        for (size_t c = 0; c < 3; ++c)
        {
            float inA = 0.0f, inB = 0.0f;
            for (size_t o = 0; o < 3; ++o)
            {
                if (a.corners[o] == b.corners[c]) inA += a.weights[o];
                if (b.corners[o] == a.corners[c]) inB += b.weights[o];
            }
            change = std::max ({ change, std::abs (b.weights[c] - inA), std::abs (inB - a.weights[c]) });
        }
        return change;
    }

    SphereTriangulation::Weights weightsAhead (const HrirSet& set, const HrirSet::Direction& now,
                                               const HrirSet::Direction& before,
                                               const SphereTriangulation::Weights& nowWeights, float blocks) noexcept
    {
        const HrirSet::Direction step { now.x - before.x, now.y - before.y, now.z - before.z };

        if (step.x * step.x + step.y * step.y + step.z * step.z > largestPredictedStep * largestPredictedStep)
            return nowWeights;

        const HrirSet::Direction ahead { now.x + blocks * step.x, now.y + blocks * step.y, now.z + blocks * step.z };
        const auto length = std::sqrt (ahead.x * ahead.x + ahead.y * ahead.y + ahead.z * ahead.z);
        return set.locate ({ ahead.x / length, ahead.y / length, ahead.z / length }, nowWeights.triangle);
    }
}
