#pragma once

#include "engine/VoicePosition.h"

#include <array>

/**
    The six directions whose head responses colour a room's reflections on
    headphones: right, left, up, down, in front and behind, along the room's
    walls' axes as the head faces when not turned. Each ear's feed of a
    reflection brings the reflection's own delay and level for its
    direction, and takes only the colour of the nearest of these.

    Six, on the axes, rather than the twelve virtual speakers the
    ambisonic reflections are panned on: a box's first reflections come
    from near its axes for a listener at its middle, 8-16 degrees from
    these on average, where the nearest of the twelve (whose corners lie
    off the axes) is 24-27 degrees away. On the dummy head a reflection's
    colour is then some 2 dB from its own direction's, against 3.2-3.8 dB
    from the twelve, and still nearer with the head turned, though a
    direction can now be up to 55 degrees from its speaker (37 from the
    twelve). And each speaker's feeds are filtered in every block the room
    sounds, whatever they carry: six cost half of what twelve did.
*/
struct EarSpeakers
{
    static constexpr int count = 6;

    /** The directions, unit vectors in the voices' axes (x right, y up, z in
        front), in the order of the walls' reflections: right, left, up,
        down, front, back. */
    static std::array<VoicePosition, count> directions() noexcept;

    /** The one nearest to a direction: the axis it leans along most. No heap memory. */
    static int nearest (const VoicePosition& direction) noexcept;
};
