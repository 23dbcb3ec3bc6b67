#pragma once

#include "engine/VoicePosition.h"
#include "space/Room.h"

#include <array>

/**
    The rooms the voices can be heard in, as boxes around the listener, and
    what each makes of a voice: how loud it comes straight to the listener,
    and the six reflections off its walls (image sources).

    The listener stands at the middle of the room, where the view draws the
    orbit sphere's centre, and the room has the proportions of the room the
    view draws around the sphere (as wide as it is high, give or take, and a
    little deeper than wide). The sphere fills the same share of every room:
    the voices' unit (the sphere's radius) is 1.8 m in the studio and 5.4 m
    in the hall. Walls absorb as much as makes the room's reverberation last
    as long as stated (Sabine), and take a little off the highs.

    A room adds its sound to the voices': a voice within nearDistance, its
    reflections and the reverberation together would be some 2 dB louder than
    the same voice without a room, and most sounds in a room far louder than
    in the open. So that choosing a room does not make the instrument
    louder, the room's whole sound (direct, reflected, reverberant) is scaled
    by `level`: a voice straight ahead at nearDistance, with all it makes
    the room do, is as loud as the voice without a room.
*/
struct RoomAcoustics
{
    static constexpr float speedOfSound = 343.0f;      // metres per second, at 20 degrees

    float width = 0.0f, height = 0.0f, depth = 0.0f;   // metres: x, y, z
    float metresPerUnit = 1.0f;                        // the voices' unit, the sphere's radius
    float decayAt500 = 0.0f, decayAt2k = 0.0f;         // seconds for the tail to fall 60 dB
    float wallReflection = 1.0f;                       // amplitude kept by a wall: the square root of 1 - absorption
    float wallCutoff = 20000.0f;                       // Hz: where a wall's reflection has lost 3 dB
    float level = 1.0f;                                // the whole room's gain (see below)

    /** The acoustics of a room; the dry one is empty (a width of nought). */
    static const RoomAcoustics& of (Room);

    /** Whether this is a room at all (the dry one is not). */
    bool isRoom() const noexcept { return width > 0.0f; }

    /** Closer than this (in metres), a voice is as loud as without a room;
        farther away, it falls by 6 dB each time its distance doubles. */
    float nearDistance() const noexcept { return 0.5f * metresPerUnit; }

    /** How loud a voice comes straight to the listener from a place (in the
        voices' units): `level` within nearDistance, falling as
        nearDistance / distance beyond. */
    float directGain (const VoicePosition&) const noexcept;

    /** The critical distance in metres: where the reverberation is as loud as a voice's direct sound. */
    float criticalDistance() const noexcept;

    /** A reflection off a wall: where its image source lies seen from the
        listener (a unit vector in the voices' axes), how much later than the
        direct sound it arrives (seconds), and how loud (the wall's absorption
        and the farther path, before the wall's loss of highs). */
    struct Reflection
    {
        VoicePosition direction;
        float delaySeconds = 0.0f;
        float gain = 0.0f;
    };

    /** The first-order reflections of a voice at a place, one off each wall:
        right, left, ceiling, floor, front and back. */
    std::array<Reflection, 6> reflectionsOf (const VoicePosition&) const noexcept;

    /** The longest a reflection of a voice inside the room can come after its direct sound. */
    float longestReflectionDelay() const noexcept;
};
