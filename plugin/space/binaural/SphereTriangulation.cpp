#include "SphereTriangulation.h"

#include <algorithm>
#include <cmath>
#include <array>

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

namespace
{
    /** A face of the hull while it is built: its corners counter-clockwise seen
        from outside, the faces across its edges (from corner i to corner i + 1),
        its plane, and the points not yet added that lie above it. */
    struct HullFace
    {
        std::array<int, 3> corners {};
        std::array<int, 3> neighbours { -1, -1, -1 };
        Vector normal;
        double offset = 0.0;
        std::vector<int> outside;
        int visibleFrom = -1;   // the point that last found it visible
        bool alive = true;
    };

    struct Hull
    {
        const std::vector<Vector>& points;
        std::vector<HullFace> faces;

        double distanceAbove (const HullFace& f, int point) const { return dot (f.normal, points[(size_t) point]) - f.offset; }

        int addFace (int a, int b, int c)
        {
            HullFace f;
            f.corners = { a, b, c };
            const auto& p0 = points[(size_t) a];
            auto n = cross (minus (points[(size_t) b], p0), minus (points[(size_t) c], p0));
            const auto length = std::sqrt (dot (n, n));
            f.normal = length > 0.0 ? Vector { n.x / length, n.y / length, n.z / length } : Vector {};
            f.offset = dot (f.normal, p0);
            faces.push_back (std::move (f));
            return (int) faces.size() - 1;
        }

        /** The face above which a point lies farthest, among some; -1 if above none. */
        template <typename Faces>
        int farthestAbove (const Faces& candidates, int point) const
        {
            auto best = -1;
            auto bestDistance = onPlane;
            for (const auto f : candidates)
                if (const auto d = distanceAbove (faces[(size_t) f], point); d > bestDistance)
                    best = f, bestDistance = d;
            return best;
        }
    };
}

bool SphereTriangulation::build (const std::vector<Vector>& unitVectors)
{
    // QuickHull: start from a tetrahedron, give every other point to a face it
    // lies above, then take the farthest point above a face, replace the faces
    // it sees by a fan from it to their horizon, and give the points above the
    // replaced faces to the new ones. Points in convex position (on a sphere)
    // make this take O(n log n) steps.
    points = unitVectors;
    triangles.clear();
    areas.clear();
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

    Hull hull { points, {} };
    const auto [a, b, c, d] = first;
    const std::array<std::array<int, 3>, 4> tetrahedron = volume > 0.0
        ? std::array<std::array<int, 3>, 4> { { { a, c, b }, { a, b, d }, { a, d, c }, { b, c, d } } }
        : std::array<std::array<int, 3>, 4> { { { a, b, c }, { a, d, b }, { a, c, d }, { b, d, c } } };

    for (const auto& face : tetrahedron)
        hull.addFace (face[0], face[1], face[2]);

    for (int f = 0; f < 4; ++f)
        for (int e = 0; e < 3; ++e)
            for (int g = 0; g < 4; ++g)
                for (int k = 0; k < 3; ++k)
                    if (hull.faces[(size_t) g].corners[(size_t) k] == hull.faces[(size_t) f].corners[(size_t) (e + 1) % 3]
                        && hull.faces[(size_t) g].corners[(size_t) (k + 1) % 3] == hull.faces[(size_t) f].corners[(size_t) e])
                        hull.faces[(size_t) f].neighbours[(size_t) e] = g;

    const std::array<int, 4> firstFaces { 0, 1, 2, 3 };
    for (int p = 0; p < numPoints; ++p)
        if (std::find (first.begin(), first.end(), p) == first.end())
            if (const auto f = hull.farthestAbove (firstFaces, p); f >= 0)
                hull.faces[(size_t) f].outside.push_back (p);

    std::vector<int> pending { 0, 1, 2, 3 };
    std::vector<int> visible, startingAt ((size_t) numPoints, -1), endingAt ((size_t) numPoints, -1);
    struct HorizonEdge { int from, to, outer; };
    std::vector<HorizonEdge> horizon;
    std::vector<int> created, orphans;

    while (! pending.empty())
    {
        const auto start = pending.back();
        pending.pop_back();
        if (! hull.faces[(size_t) start].alive || hull.faces[(size_t) start].outside.empty())
            continue;

        auto& startFace = hull.faces[(size_t) start];
        const auto eye = *std::max_element (startFace.outside.begin(), startFace.outside.end(),
                                            [&] (int p, int q) { return hull.distanceAbove (startFace, p) < hull.distanceAbove (startFace, q); });

        // The faces the point sees, as one patch from the face it lies farthest
        // above: a point on the plane of a face (rings of measurements lie on
        // planes) sees it too, and replaces it, so that no face is left flat
        // beside it. The patch's rim is the horizon.
        visible.assign (1, start);
        startFace.visibleFrom = eye;
        horizon.clear();
        for (size_t i = 0; i < visible.size(); ++i)
        {
            const auto f = visible[i];
            for (int e = 0; e < 3; ++e)
            {
                const auto g = hull.faces[(size_t) f].neighbours[(size_t) e];
                auto& other = hull.faces[(size_t) g];
                if (other.visibleFrom == eye)
                    continue;

                if (hull.distanceAbove (other, eye) > -onPlane)
                {
                    other.visibleFrom = eye;
                    visible.push_back (g);
                }
                else
                {
                    horizon.push_back ({ hull.faces[(size_t) f].corners[(size_t) e],
                                         hull.faces[(size_t) f].corners[(size_t) (e + 1) % 3], g });
                }
            }
        }

        // A fan from the point to the horizon, linked to the faces beyond it and to each other.
        created.clear();
        for (const auto& h : horizon)
        {
            const auto nf = hull.addFace (h.from, h.to, eye);
            created.push_back (nf);
            hull.faces[(size_t) nf].neighbours[0] = h.outer;

            auto& outer = hull.faces[(size_t) h.outer];
            for (int k = 0; k < 3; ++k)
                if (outer.corners[(size_t) k] == h.to && outer.corners[(size_t) (k + 1) % 3] == h.from)
                    outer.neighbours[(size_t) k] = nf;

            startingAt[(size_t) h.from] = nf;
            endingAt[(size_t) h.to] = nf;
        }

        for (const auto nf : created)
        {
            auto& face = hull.faces[(size_t) nf];
            face.neighbours[1] = startingAt[(size_t) face.corners[1]];
            face.neighbours[2] = endingAt[(size_t) face.corners[0]];
        }

        for (const auto& h : horizon)
            startingAt[(size_t) h.from] = endingAt[(size_t) h.to] = -1;

        // The points above the replaced faces go to the new faces they lie
        // above; a point above none of them lies inside the hull now.
        orphans.clear();
        for (const auto f : visible)
        {
            auto& face = hull.faces[(size_t) f];
            face.alive = false;
            for (const auto p : face.outside)
                if (p != eye)
                    orphans.push_back (p);
            face.outside = {};
        }

        for (const auto p : orphans)
            if (const auto f = hull.farthestAbove (created, p); f >= 0)
                hull.faces[(size_t) f].outside.push_back (p);

        for (const auto nf : created)
            if (! hull.faces[(size_t) nf].outside.empty())
                pending.push_back (nf);
    }

    // The faces that are left, numbered afresh, with their neighbours and the
    // planes through the origin and each edge.
    std::vector<int> number (hull.faces.size(), -1);
    for (size_t f = 0; f < hull.faces.size(); ++f)
        if (hull.faces[f].alive)
            number[f] = (int) triangles.size(), triangles.push_back ({});

    areas.assign ((size_t) numPoints, 0.0);

    for (size_t f = 0; f < hull.faces.size(); ++f)
    {
        const auto& face = hull.faces[f];
        if (! face.alive)
            continue;

        auto& t = triangles[(size_t) number[f]];
        t.corners = face.corners;
        for (int e = 0; e < 3; ++e)
        {
            if (face.neighbours[(size_t) e] < 0 || number[(size_t) face.neighbours[(size_t) e]] < 0)
                return false; // not a closed surface
            t.neighbours[(size_t) e] = number[(size_t) face.neighbours[(size_t) e]];
            t.edgeNormals[(size_t) e] = cross (points[(size_t) face.corners[(size_t) e]], points[(size_t) face.corners[(size_t) (e + 1) % 3]]);
        }

        // Every face must turn its front away from the centre: a hull that
        // passes through it does not surround it (directions all on one side).
        const auto faceVolume = dot (points[(size_t) face.corners[0]], t.edgeNormals[1]);
        if (! (faceVolume > onPlane))
            return false;

        t.inverseVolume = 1.0 / faceVolume;

        // Its area on the sphere, a third to each corner.
        const auto& pa = points[(size_t) face.corners[0]];
        const auto& pb = points[(size_t) face.corners[1]];
        const auto& pc = points[(size_t) face.corners[2]];
        const auto area = 2.0 * std::atan2 (faceVolume, 1.0 + dot (pa, pb) + dot (pb, pc) + dot (pc, pa));
        for (const auto corner : face.corners)
            areas[(size_t) corner] += area / 3.0;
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

