#pragma once

#include "engine/VoicePosition.h"
#include "space/binaural/SphereTriangulation.h"

#include <array>

/**
    Twelve directions spread evenly round the listener (an icosahedron's
    corners), on which the reflections of all voices are gathered, and the
    twelve feeds then placed in space once (filtered by the head responses
    of their directions, or encoded as ambisonics), so that the room's cost
    grows little with the number of voices. For ambisonics each reflection
    is panned between the three speakers around its direction; for the
    ears, each ear's feed brings the reflection's own delay and level for
    its direction, and it takes only the colour of the nearest speaker's.

    The three gains add up to one: the speakers' head responses, their onsets
    aligned, add up in step over most of the band (as their ambisonic
    encodings do at low orders), so it is their amplitudes that add.
*/
class VirtualSpeakers
{
public:
    static constexpr int count = 12;

    /** The speakers' directions, unit vectors in the voices' axes (x right, y up, z in front). */
    static std::array<VoicePosition, count> directions();

    VirtualSpeakers();

    /** A direction panned between three speakers: their indices and gains,
        which add up to one. The triangle found for the direction before is
        where the search starts. No heap memory. */
    struct Panning
    {
        std::array<int, 3> speakers {};
        std::array<float, 3> gains {};
        int triangle = 0;
    };

    Panning pan (const VoicePosition& direction, int hintTriangle) const noexcept;

    /** The speaker nearest to a direction (a unit vector). No heap memory. */
    int nearest (const VoicePosition& direction) const noexcept;

private:
    std::array<VoicePosition, count> corners;
    SphereTriangulation triangles;
};
