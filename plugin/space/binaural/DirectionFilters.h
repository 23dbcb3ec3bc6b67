#pragma once

#include "HrirSet.h"
#include "PartitionedConvolution.h"
#include "engine/VoicePosition.h"

#include <array>

/**
    How a voice's place becomes what each ear hears through a set of head
    responses: the direction's triangle of measured directions and their
    weights; how much of the sound comes from the direction at all (near the
    listener's centre, a direction means little, and the sound blends
    smoothly into a centred one: the same impulse and delay in both ears);
    each ear's delay, the corners' delays mixed; and the filter's partitions,
    the corners' spectra mixed by their weights.

    Mixing aligned responses, with their onsets taken apart as delays, keeps
    neighbouring responses from comb filtering each other. Nothing here takes
    heap memory.
*/
namespace DirectionFilters
{
    using Spectrum = PartitionedConvolution::Spectrum;

    /** Where a voice is heard from. */
    struct Bearing
    {
        HrirSet::Direction direction { 1.0, 0.0, 0.0 };   // a unit vector in the set's axes
        SphereTriangulation::Weights weights;
        float share = 1.0f;                               // of the direction, against the centred sound
        std::array<float, 2> delays {};                   // each ear's, in samples
        std::array<float, 2> levels {};                   // each ear's onset level (HrirSet::onsetLevel), the corners' mixed
    };

    /** The bearing of a voice at a place (x right, y up, z in front); the
        triangle found for it before is where the search starts. */
    Bearing bearingOf (const HrirSet&, const VoicePosition&, int hintTriangle) noexcept;

    /** Mixes one partition of a filter ([ear][partition]), for both ears, from
        the corners' spectra: weighted by their weights times the share of the
        direction, and, in the first partition, the centred sound's flat impulse
        for the rest; less that partition of another filter, if one is given;
        all times a scale (a share of a change). */
    void mixPartition (const HrirSet&, const SphereTriangulation::Weights&, float share,
                       int partition, Spectrum* filter, const Spectrum* less = nullptr, float scale = 1.0f) noexcept;

    /** Mixes every partition of a filter, less another filter's, if one is given. */
    void mixAll (const HrirSet&, const SphereTriangulation::Weights&, float share, Spectrum* filter,
                 const Spectrum* less = nullptr) noexcept;

    /** The largest change of any corner's weight from one direction's weights to
        another's (a corner missing from one weighs nothing there), or of the share. */
    float weightChange (const SphereTriangulation::Weights& a, float shareA,
                        const SphereTriangulation::Weights& b, float shareB) noexcept;

    /** Where a voice will be some blocks ahead, as far as its move from `before`
        to `now` over the block before tells; where it is (`nowWeights`), if it
        moved further than it can glide. */
    SphereTriangulation::Weights weightsAhead (const HrirSet&, const HrirSet::Direction& now,
                                               const HrirSet::Direction& before,
                                               const SphereTriangulation::Weights& nowWeights, float blocks) noexcept;
}
