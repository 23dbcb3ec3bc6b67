#pragma once

/** A voice's depth weights its level: 0.72 at the far end (z = -1), 0.86 in
    the middle and 1 at the near end (z = +1), in every way of placing it. */
namespace DistanceGain
{
    constexpr float nearest = 1.0f;
    constexpr float farthest = 0.72f;

    // Each file keeps its own copy (internal linkage): the binaural stage is
    // built with fused multiply-adds and the rest of the engine without, and
    // one shared copy would give stereo the binaural stage's rounding.
    static inline float at (float z) noexcept
    {
        return farthest + (nearest - farthest) * (z + 1.0f) / 2.0f;
    }
}
