#pragma once

#include <array>
#include <cstddef>
#include <vector>

/**
    Directions on the unit sphere joined into triangles: the convex hull of the
    points, which for points on a sphere is their Delaunay triangulation, so
    that every direction lies in exactly one triangle whose corners are the
    nearest points around it. Built once, off the audio thread; finding a
    direction's triangle walks from a triangle given as a hint (the one found
    for the chunk before), which for a moving voice is one step or none, and
    takes no heap memory.
*/
class SphereTriangulation
{
public:
    struct Vector { double x = 0.0, y = 0.0, z = 0.0; };

    /** A direction as three corners and their weights, which are at least 0
        and add up to 1; the weight of a corner the direction lies on is 1. */
    struct Weights
    {
        std::array<int, 3> corners {};
        std::array<float, 3> weights {};
        int triangle = 0;
    };

    /** Joins unit vectors into triangles, in O(n log n) steps. Fails (returns
        false) when they do not surround the centre: fewer than four, or all on
        one side of it. */
    bool build (const std::vector<Vector>& unitVectors);

    /** The triangle holding a unit vector, and the corners' weights. */
    Weights locate (const Vector& direction, int hintTriangle) const noexcept;

    int getNumTriangles() const noexcept { return (int) triangles.size(); }

    /** The area of the sphere a point stands for: a third of the spherical
        area of every triangle it is a corner of (together, 4 pi). */
    double getArea (int point) const noexcept { return areas[(std::size_t) point]; }

private:
    struct Triangle
    {
        std::array<int, 3> corners;        // counter-clockwise seen from outside
        std::array<int, 3> neighbours;     // across the edge from corner i to corner i + 1

        // The normal of the plane through the origin and each edge (corner i
        // cross corner i + 1): a direction is inside where all three dot
        // products with it are positive, and those products over the volume
        // the corners span are its weights on the corners opposite.
        std::array<Vector, 3> edgeNormals;
        double inverseVolume = 0.0;
    };

    bool contains (const Triangle&, const Vector&, int& outsideEdge) const noexcept;
    Weights weightsIn (int triangle, const Vector&) const noexcept;

    std::vector<Vector> points;
    std::vector<Triangle> triangles;
    std::vector<double> areas;
};
