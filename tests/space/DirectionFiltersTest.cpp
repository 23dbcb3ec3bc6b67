// How a voice's place becomes its ears' filters and delays, on the default
// head: a voice at a measured direction gets that direction's own response
// and delays, one at the listener's centre a flat impulse and the centred
// delay in both ears, and one between the two a blend of both.
#include "space/binaural/DirectionFilters.h"
#include "space/PlacedNote.h"

#include <gtest/gtest.h>

namespace
{
    using namespace DirectionFilters;
    using PartitionedConvolution::numBins;

    /** The voice at a direction of the set's axes (x front, y left, z up), at a distance. */
    VoicePosition placeAt (const HrirSet::Direction& d, float distance)
    {
        return { (float) -d.y * distance, (float) d.z * distance, (float) d.x * distance };
    }

    /** The largest difference, over both ears and every partition, from `expected` (ear, partition, value index). */
    template <typename Expected>
    float largestDifference (const HrirSet& set, const std::vector<Spectrum>& filter, Expected expected)
    {
        float largest = 0.0f;
        for (int ear = 0; ear < 2; ++ear)
            for (int p = 0; p < set.getNumPartitions(); ++p)
                for (int k = 0; k < 2 * numBins; ++k)
                    largest = std::max (largest, std::abs (filter[(size_t) (ear * set.getNumPartitions() + p)].values[k] - expected (ear, p, k)));
        return largest;
    }
}

TEST (DirectionFilters, AVoiceAtAMeasuredDirectionHearsItsOwnResponseAndDelays)
{
    const auto set = testing_helpers::loadDefaultHead (48000.0);
    ASSERT_NE (set, nullptr);
    std::vector<Spectrum> filter (2 * (size_t) set->getNumPartitions());

    for (int k = 3; k < set->getNumMeasured(); k += 101)
    {
        SCOPED_TRACE (k);
        const auto bearing = bearingOf (*set, placeAt (set->directionOf (k), 0.8f), 0);
        EXPECT_EQ (bearing.share, 1.0f) << "far enough from the centre";
        for (int ear = 0; ear < 2; ++ear)
            EXPECT_NEAR (bearing.delays[(size_t) ear], set->delay (k, ear), 1.0e-3f);

        mixAll (*set, bearing.weights, bearing.share, filter.data());
        EXPECT_LT (largestDifference (*set, filter, [&] (int ear, int p, int i) { return set->spectrum (k, ear, p)[i]; }), 1.0e-4f);
    }
}

TEST (DirectionFilters, NearTheCentreTheSoundBlendsIntoAFlatImpulseInBothEars)
{
    const auto set = testing_helpers::loadDefaultHead (48000.0);
    ASSERT_NE (set, nullptr);
    std::vector<Spectrum> filter (2 * (size_t) set->getNumPartitions());
    const auto right = set->nearestMeasured ({ 0.0, -1.0, 0.0 });

    // The flat impulse: every bin real, 1/sqrt(2) in the first partition (the
    // two ears' powers add up to the voice's own), nothing in the later ones.
    auto centred = [] (int, int p, int i) { return p == 0 && i <= numBins ? 0.70710678f : 0.0f; };

    struct Case { float distance, share; };
    for (const auto c : { Case { 0.0f, 0.0f }, Case { 0.075f, 0.5f }, Case { 0.15f, 1.0f } })
    {
        SCOPED_TRACE (c.distance);
        const auto bearing = bearingOf (*set, placeAt (set->directionOf (right), c.distance), 0);
        EXPECT_NEAR (bearing.share, c.share, 1.0e-6f);

        for (int ear = 0; ear < 2; ++ear)
            EXPECT_NEAR (bearing.delays[(size_t) ear], set->getCentreDelay() + c.share * (set->delay (right, ear) - set->getCentreDelay()), 1.0e-3f);

        if (c.distance == 0.0f)
            continue; // no direction at all: only the flat impulse counts

        mixAll (*set, bearing.weights, bearing.share, filter.data());
        EXPECT_LT (largestDifference (*set, filter, [&] (int ear, int p, int i)
                   { return c.share * set->spectrum (right, ear, p)[i] + (1.0f - c.share) * centred (ear, p, i); }), 1.0e-4f);
    }

    mixAll (*set, bearingOf (*set, { 0.0f, 0.0f, 0.0f }, 0).weights, 0.0f, filter.data());
    EXPECT_EQ (largestDifference (*set, filter, centred), 0.0f);
}

TEST (DirectionFilters, AWeightChangeIsTheLargestMoveOfAnyCornerOrOfTheShare)
{
    SphereTriangulation::Weights a, b;
    a.corners = { 1, 2, 3 };
    a.weights = { 0.5f, 0.3f, 0.2f };

    EXPECT_EQ (weightChange (a, 1.0f, a, 1.0f), 0.0f);
    EXPECT_FLOAT_EQ (weightChange (a, 1.0f, a, 0.6f), 0.4f);

    // The same corners in another order weigh the same.
    b.corners = { 3, 1, 2 };
    b.weights = { 0.2f, 0.5f, 0.3f };
    EXPECT_FLOAT_EQ (weightChange (a, 1.0f, b, 1.0f), 0.0f);

    // Into a neighbouring triangle: corner 1 leaves (0.5 to nothing), corner 4 comes.
    b.corners = { 4, 2, 3 };
    b.weights = { 0.1f, 0.5f, 0.4f };
    EXPECT_FLOAT_EQ (weightChange (a, 1.0f, b, 1.0f), 0.5f);
    EXPECT_FLOAT_EQ (weightChange (b, 1.0f, a, 1.0f), 0.5f);
}

TEST (DirectionFilters, AVoiceIsFollowedAheadOnlyWhileItMovesAsAnOrbitCan)
{
    const auto set = testing_helpers::loadDefaultHead (48000.0);
    ASSERT_NE (set, nullptr);

    // Turning to the left in the horizontal plane by a small step a block: two
    // blocks ahead is two steps further on.
    auto horizontal = [] (double degrees)
    {
        const auto a = juce::degreesToRadians (degrees);
        return HrirSet::Direction { std::cos (a), std::sin (a), 0.0 };
    };

    const auto now = horizontal (20.0), before = horizontal (19.0);
    const auto nowWeights = set->locate (now, 0);
    const auto ahead = weightsAhead (*set, now, before, nowWeights, 2.0f);
    const auto expected = set->locate (horizontal (22.0), 0);
    EXPECT_LT (weightChange (ahead, 1.0f, expected, 1.0f), 0.01f);

    // A jump of ten degrees is no orbit: where it is now.
    const auto jumped = weightsAhead (*set, now, horizontal (10.0), nowWeights, 2.0f);
    EXPECT_EQ (weightChange (jumped, 1.0f, nowWeights, 1.0f), 0.0f);
}
