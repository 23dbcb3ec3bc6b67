#pragma once

#include "engine/VoicePosition.h"
#include "space/binaural/SphereTriangulation.h"

#include <array>

/**
    Twelve directions spread evenly round the listener (an icosahedron's
    corners), on which the reflections of all voices are gathered for
    ambisonics, and the twelve feeds then encoded once, so that the room's
    cost grows little with the number of voices. Each reflection is panned
    between the three speakers around its direction (on headphones, the
    reflections take their colour from EarSpeakers instead).

    The three gains add up to one: the speakers' ambisonic encodings, at
    low orders, add up in step, so it is their amplitudes that add.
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

private:
    SphereTriangulation triangles;
};
