#pragma once

#include <array>
#include <cmath>

/**
    The real spherical harmonics up to third order in AmbiX's conventions:
    ACN channel order and SN3D normalisation, for a direction given as a unit
    vector in AmbiX's axes (x front, y left, z up). W is 1; each order's
    harmonics reach at most 1 in magnitude.
*/
namespace SphericalHarmonics
{
    constexpr int maxOrder = 3;
    constexpr int maxChannels = (maxOrder + 1) * (maxOrder + 1);

    /** The number of channels of an order: 1, 4, 9 or 16. */
    constexpr int channelsForOrder (int order) { return (order + 1) * (order + 1); }

    /** All sixteen, in ACN order; the first channelsForOrder (n) are order n's. */
    inline std::array<float, maxChannels> sn3d (float x, float y, float z) noexcept
    {
        const auto sqrt3 = 1.7320508f, sqrt15 = 3.8729833f, sqrt5over8 = 0.7905694f, sqrt3over8 = 0.6123724f;
        const auto x2 = x * x, y2 = y * y, z2 = z * z;

        return {
            1.0f,                                        // 0  W
            y,                                           // 1  Y
            z,                                           // 2  Z
            x,                                           // 3  X
            sqrt3 * x * y,                               // 4  V
            sqrt3 * y * z,                               // 5  T
            0.5f * (3.0f * z2 - 1.0f),                   // 6  R
            sqrt3 * x * z,                               // 7  S
            0.5f * sqrt3 * (x2 - y2),                    // 8  U
            sqrt5over8 * y * (3.0f * x2 - y2),           // 9  Q
            sqrt15 * x * y * z,                          // 10 O
            sqrt3over8 * y * (5.0f * z2 - 1.0f),         // 11 M
            0.5f * z * (5.0f * z2 - 3.0f),               // 12 K
            sqrt3over8 * x * (5.0f * z2 - 1.0f),         // 13 L
            0.5f * sqrt15 * z * (x2 - y2),               // 14 N
            sqrt5over8 * x * (x2 - 3.0f * y2),           // 15 P
        };
    }
}
