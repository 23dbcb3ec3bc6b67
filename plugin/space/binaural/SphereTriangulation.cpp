#include "SphereTriangulation.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace
{
    using Vector = SphereTriangulation::Vector;

    Vector minus (Vector a, Vector b) { return { a.x - b.x, a.y - b.y, a.z - b.z }; }
    double dot (Vector a, Vector b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
    Vector cross (Vector a, Vector b) { return { a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x }; }
    double determinant (Vector a, Vector b, Vector c) { return dot (a, cross (b, c)); }

    // Points closer to a face's plane than this count as on it: rings of
    // measurements at one elevation put many points on a plane, and positions
    // come in single precision (a point that truly lies off a face's plane, on
    // a sphere measured every few degrees, lies a thousand times farther off).
    constexpr double onPlane = 1.0e-6;
}

bool SphereTriangulation::build (const std::vector<Vector>& unitVectors)
{
    points = unitVectors;
    triangles.clear();
    const auto numPoints = (int) points.size();

    if (numPoints < 4)
        return false;

    // A first tetrahedron that spans as much as it can: the point farthest from
    // the first, the one farthest from their line, the one farthest from their
    // plane. (Rings of measurements put many points on one plane, and a
    // nearly flat start would send the hull astray.)
    std::array<int, 4> first { 0, 0, 0, 0 };
    double best = 0.0, volume = 0.0;

    for (int i = 1; i < numPoints; ++i)
        if (const auto d = minus (points[(size_t) i], points[0]); dot (d, d) > best)
            best = dot (d, d), first[1] = i;

    best = 0.0;
    for (int i = 1; i < numPoints; ++i)
    {
        const auto normal = cross (minus (points[(size_t) first[1]], points[0]), minus (points[(size_t) i], points[0]));
        if (dot (normal, normal) > best)
            best = dot (normal, normal), first[2] = i;
    }

    for (int i = 1; i < numPoints; ++i)
    {
        const auto v = determinant (minus (points[(size_t) first[1]], points[0]), minus (points[(size_t) first[2]], points[0]),
                                    minus (points[(size_t) i], points[0]));
        if (std::abs (v) > std::abs (volume))
            volume = v, first[3] = i;
    }

    if (std::abs (volume) < 1.0e-6)
        return false;

    // Faces as corner triples, outward; edges found through a map from each
    // directed edge to its face once the hull is complete.
    std::vector<std::array<int, 3>> faces;
    const auto [a, b, c, d] = first;
    if (volume > 0.0)
        faces = { { a, c, b }, { a, b, d }, { a, d, c }, { b, c, d } };
    else
        faces = { { a, b, c }, { a, d, b }, { a, c, d }, { b, d, c } };

    auto distanceAbove = [this] (const std::array<int, 3>& face, const Vector& p)
    {
        const auto& p0 = points[(size_t) face[0]];
        const auto normal = cross (minus (points[(size_t) face[1]], p0), minus (points[(size_t) face[2]], p0));
        return dot (normal, minus (p, p0)) / std::sqrt (dot (normal, normal));
    };

    for (int p = 0; p < numPoints; ++p)
    {
        if (std::find (first.begin(), first.end(), p) != first.end())
            continue;

        const auto& point = points[(size_t) p];

        // A point on the sphere lies outside the hull of the others, or on one
        // of its faces' planes (outside that face's triangle): either way those
        // faces give way to it.
        std::vector<bool> visible (faces.size());
        bool any = false;
        for (size_t f = 0; f < faces.size(); ++f)
            any |= (visible[f] = distanceAbove (faces[f], point) > -onPlane);

        if (! any)
            continue; // inside: not a direction of the sphere's surface

        // The horizon: edges of visible faces whose other side is not visible,
        // that is, whose reverse belongs to no visible face.
        std::vector<std::pair<int, int>> visibleEdges;
        for (size_t f = 0; f < faces.size(); ++f)
            if (visible[f])
                for (int e = 0; e < 3; ++e)
                    visibleEdges.emplace_back (faces[f][(size_t) e], faces[f][(size_t) (e + 1) % 3]);

        std::sort (visibleEdges.begin(), visibleEdges.end());

        std::vector<std::array<int, 3>> kept;
        std::vector<std::pair<int, int>> horizon;

        for (size_t f = 0; f < faces.size(); ++f)
            if (! visible[f])
                kept.push_back (faces[f]);

        for (const auto& [from, to] : visibleEdges)
            if (! std::binary_search (visibleEdges.begin(), visibleEdges.end(), std::make_pair (to, from)))
                horizon.emplace_back (from, to);

        for (const auto& [from, to] : horizon)
            kept.push_back ({ from, to, p });

        faces = std::move (kept);
    }

    // Every face's neighbours across its edges.
    std::map<std::pair<int, int>, int> edgeFace;
    for (size_t f = 0; f < faces.size(); ++f)
        for (int e = 0; e < 3; ++e)
            edgeFace[{ faces[f][(size_t) e], faces[f][(size_t) (e + 1) % 3] }] = (int) f;

    for (const auto& face : faces)
    {
        Triangle t { face, { -1, -1, -1 }, {}, 0.0 };
        for (int e = 0; e < 3; ++e)
        {
            t.edgeNormals[(size_t) e] = cross (points[(size_t) face[(size_t) e]], points[(size_t) face[(size_t) (e + 1) % 3]]);

            const auto other = edgeFace.find ({ face[(size_t) (e + 1) % 3], face[(size_t) e] });
            if (other == edgeFace.end())
                return false; // not a closed surface
            t.neighbours[(size_t) e] = other->second;
        }

        // Every face must turn its front away from the centre: a hull that
        // passes through it does not surround it (directions all on one side).
        const auto volume = dot (points[(size_t) face[0]], t.edgeNormals[1]);
        if (! (volume > onPlane))
            return false;

        t.inverseVolume = 1.0 / volume;
        triangles.push_back (t);
    }

    return true;
}

bool SphereTriangulation::contains (const Triangle& t, const Vector& v, int& outsideEdge) const noexcept
{
    // Inside when on the inner side of each plane through the origin and an edge.
    double mostOutside = -1.0e-12;
    outsideEdge = -1;

    for (int e = 0; e < 3; ++e)
    {
        const auto side = dot (t.edgeNormals[(size_t) e], v);
        if (side < mostOutside)
        {
            mostOutside = side;
            outsideEdge = e;
        }
    }

    return outsideEdge < 0;
}

SphereTriangulation::Weights SphereTriangulation::weightsIn (int triangle, const Vector& v) const noexcept
{
    // v = wa a + wb b + wc c, solved by Cramer's rule (each weight is the
    // volume v spans with the other two corners over the whole), then scaled
    // to add up to one (the direction's gnomonic projection onto the
    // triangle's plane).
    const auto& t = triangles[(size_t) triangle];
    std::array<double, 3> w { dot (v, t.edgeNormals[1]) * t.inverseVolume,
                              dot (v, t.edgeNormals[2]) * t.inverseVolume,
                              dot (v, t.edgeNormals[0]) * t.inverseVolume };
    for (auto& x : w)
        x = std::max (0.0, x);

    const auto sum = w[0] + w[1] + w[2];
    Weights result;
    result.triangle = triangle;
    result.corners = t.corners;
    for (size_t i = 0; i < 3; ++i)
        result.weights[i] = sum > 0.0 ? (float) (w[i] / sum) : (i == 0 ? 1.0f : 0.0f);

    return result;
}

SphereTriangulation::Weights SphereTriangulation::locate (const Vector& direction, int hintTriangle) const noexcept
{
    const auto numTriangles = (int) triangles.size();
    auto current = hintTriangle >= 0 && hintTriangle < numTriangles ? hintTriangle : 0;

    // A walk towards the direction, across the edge it lies beyond; on a
    // Delaunay triangulation it ends, and a bound guards against rounding.
    for (int step = 0; step < numTriangles; ++step)
    {
        int outsideEdge = -1;
        if (contains (triangles[(size_t) current], direction, outsideEdge))
            return weightsIn (current, direction);

        current = triangles[(size_t) current].neighbours[(size_t) outsideEdge];
    }

    // Every triangle in turn: the one the direction is least outside of.
    auto best = 0;
    auto bestSide = -1.0e300;
    for (int t = 0; t < numTriangles; ++t)
    {
        auto worstSide = 1.0e300;
        for (int e = 0; e < 3; ++e)
            worstSide = std::min (worstSide, dot (triangles[(size_t) t].edgeNormals[(size_t) e], direction));
        if (worstSide > bestSide)
        {
            bestSide = worstSide;
            best = t;
        }
    }

    return weightsIn (best, direction);
}

