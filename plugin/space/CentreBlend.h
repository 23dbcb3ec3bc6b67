#pragma once

#include <algorithm>

/** Near the listener a direction means little: within `radius` of the centre
    a voice blends from its direction's sound (share 1) towards a centred one
    (share 0), smoothly at both ends, in every way of placing it in 3-D. */
namespace CentreBlend
{
    constexpr float radius = 0.15f;

    // A copy per file, as DistanceGain::at and for the same reason.
    static inline float directionalShare (float distance) noexcept
    {
        const auto t = std::min (distance / radius, 1.0f);
        return t * t * (3.0f - 2.0f * t);
    }
}
