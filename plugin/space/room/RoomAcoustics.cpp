#include "RoomAcoustics.h"

#include <algorithm>
#include <cmath>

namespace
{
    /** A box with a reverberation time (at 500 Hz) and a voices' unit; the
        walls' absorption follows from Sabine's formula. */
    RoomAcoustics makeRoom (float width, float height, float depth, float metresPerUnit, float decayAt500, float decayAt2k,
                            float wallCutoff)
    {
        RoomAcoustics room;
        room.width = width;
        room.height = height;
        room.depth = depth;
        room.metresPerUnit = metresPerUnit;
        room.decayAt500 = decayAt500;
        room.decayAt2k = decayAt2k;
        room.wallCutoff = wallCutoff;

        const auto volume = width * height * depth;
        const auto surface = 2.0f * (width * height + width * depth + height * depth);
        const auto absorption = std::min (0.95f, 0.161f * volume / (surface * decayAt500));
        room.wallReflection = std::sqrt (1.0f - absorption);

        // The power a voice straight ahead at nearDistance sends: its own (1),
        // its reflections', and the reverberation's (as much as its own at
        // the critical distance, and so many times less nearer).
        auto power = 1.0f + std::pow (room.nearDistance() / room.criticalDistance(), 2.0f);
        for (const auto& r : room.reflectionsOf ({ 0.0f, 0.0f, 0.5f }))
            power += r.gain * r.gain;

        room.level = 1.0f / std::sqrt (power);
        return room;
    }

    float length (float x, float y, float z) { return std::sqrt (x * x + y * y + z * z); }
}

const RoomAcoustics& RoomAcoustics::of (Room room)
{
    // As wide as high (4 %), 1.2 times as deep as wide, as the view draws it.
    static const RoomAcoustics dry;
    static const RoomAcoustics studio = makeRoom (5.0f, 4.8f, 6.0f, 1.8f, 0.30f, 0.25f, 8000.0f);
    static const RoomAcoustics hall = makeRoom (15.0f, 14.4f, 18.0f, 5.4f, 1.20f, 0.95f, 6000.0f);

    switch (room)
    {
        case Room::studio:  return studio;
        case Room::hall:    return hall;
        case Room::dry:     break;
    }

    return dry;
}

float RoomAcoustics::directGain (const VoicePosition& at) const noexcept
{
    const auto distance = metresPerUnit * length (at.x, at.y, at.z);
    return distance > nearDistance() ? level * nearDistance() / distance : level;
}

float RoomAcoustics::criticalDistance() const noexcept
{
    return 0.057f * std::sqrt (width * height * depth / decayAt500);
}

std::array<RoomAcoustics::Reflection, 6> RoomAcoustics::reflectionsOf (const VoicePosition& at) const noexcept
{
    // The voice in metres, the listener at the room's middle; each wall mirrors it.
    const auto x = metresPerUnit * at.x, y = metresPerUnit * at.y, z = metresPerUnit * at.z;
    const auto direct = std::max (length (x, y, z), 0.01f);

    const float images[6][3] = { { width - x, y, z }, { -width - x, y, z },
                                 { x, height - y, z }, { x, -height - y, z },
                                 { x, y, depth - z }, { x, y, -depth - z } };

    std::array<Reflection, 6> reflections;
    for (size_t w = 0; w < 6; ++w)
    {
        const auto* image = images[w];
        const auto distance = length (image[0], image[1], image[2]);
        auto& r = reflections[w];
        r.direction = { image[0] / distance, image[1] / distance, image[2] / distance };
        r.delaySeconds = (distance - direct) / speedOfSound;
        r.gain = level * wallReflection * std::min (1.0f, nearDistance() / distance);
    }

    return reflections;
}

float RoomAcoustics::longestReflectionDelay() const noexcept
{
    // A voice in a corner, its image beyond the far wall: at most 2 diagonals.
    return 2.0f * length (width, height, depth) / speedOfSound;
}
