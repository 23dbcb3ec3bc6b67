/*
 * Builds the twelve speaker directions as an icosahedron's corners scaled to unit length,
 * triangulates the sphere between them once at construction, and pans a direction by locating its
 * triangle, starting from the caller's hint.
 */
#include "VirtualSpeakers.h"

#include <cmath>
#include <vector>

// Two signs of a times two of b times three cyclic patterns fill all twelve corners; dividing by
// norm makes (0, 1, g) about (0, 0.526, 0.851).
std::array<VoicePosition, VirtualSpeakers::count> VirtualSpeakers::directions()
{
    // The corners of an icosahedron: (0, +-1, +-g), (+-1, +-g, 0), (+-g, 0, +-1), g the golden ratio.
    const auto g = (1.0f + std::sqrt (5.0f)) / 2.0f, norm = std::sqrt (1.0f + g * g);
    std::array<VoicePosition, count> corners;
    size_t i = 0;
    for (const auto a : { -1.0f, 1.0f })
        for (const auto b : { -g, g })
            for (const auto& c : { VoicePosition { 0.0f, a, b }, VoicePosition { a, b, 0.0f }, VoicePosition { b, 0.0f, a } })
                corners[i++] = { c.x / norm, c.y / norm, c.z / norm };
    return corners;
}

VirtualSpeakers::VirtualSpeakers()
{
    std::vector<SphereTriangulation::Vector> vectors;
    for (const auto& d : directions())
        vectors.push_back ({ d.x, d.y, d.z });

    triangles.build (vectors);
}

VirtualSpeakers::Panning VirtualSpeakers::pan (const VoicePosition& d, int hintTriangle) const noexcept
{
    const auto w = triangles.locate ({ d.x, d.y, d.z }, hintTriangle);
    // The triangle found goes back so that the next search can start there.
    return { w.corners, w.weights, w.triangle };
}
