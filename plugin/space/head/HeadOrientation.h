#pragma once

#include "engine/VoicePosition.h"

#include <optional>

/**
    Which way the listener's head faces: a unit quaternion (w, x, y, z) that
    turns the head from straight ahead to where it faces, in the axes head
    trackers and ambisonics use: x to the front, y to the left, z up.

    Yaw, pitch and roll are in degrees, applied in that order, each about the
    head's own axis as the one before left it (yaw about z, then pitch about
    the turned y, then roll about the turned x): a positive yaw turns the
    head to the left, a positive pitch raises the nose, a positive roll tips
    the head to the right (the right ear down). The quaternion is
    yaw(z) * pitch(-y) * roll(x): a positive pitch is a turn the other way
    round y than the right hand's, so that the nose goes up.
*/
struct HeadOrientation
{
    double w = 1.0, x = 0.0, y = 0.0, z = 0.0;

    struct Angles
    {
        double yaw = 0.0, pitch = 0.0, roll = 0.0;   // degrees

        /** The largest angle, either way, that a tracker or a head track may
            give: beyond a whole turn, a number is no angle anyone meant. */
        static constexpr double largest = 360.0;
    };

    static HeadOrientation fromAngles (const Angles&) noexcept;

    /** A quaternion as a tracker sends it: nullopt unless its four numbers are
        finite and its length within 10 % of one; then made unit length. */
    static std::optional<HeadOrientation> fromQuaternion (double w, double x, double y, double z) noexcept;

    /** Yaw and roll within -180..180 degrees, pitch within -90..90. */
    Angles toAngles() const noexcept;

    bool isStraight() const noexcept { return w == 1.0 && x == 0.0 && y == 0.0 && z == 0.0; }

    HeadOrientation inverse() const noexcept { return { w, -x, -y, -z }; }
    HeadOrientation operator* (const HeadOrientation&) const noexcept;

    /** Where a place around the listener lies as seen from the head: the
        place turned by the inverse of the head's turn. In the voices' axes
        (x right, y up, z in front), as is the answer. */
    VoicePosition seenFromHead (const VoicePosition& place) const noexcept;

    /** Where the nose points, in the voices' axes. */
    VoicePosition facing() const noexcept;
};

/**
    The head's turn as a matrix, for turning many places at once: made once
    a chunk on the audio thread. A straight head turns nothing (and leaves
    every place exactly as it is).
*/
class HeadRotation
{
public:
    HeadRotation() = default;
    explicit HeadRotation (const HeadOrientation&) noexcept;

    bool isStraight() const noexcept { return straight; }

    /** seenFromHead, in the voices' axes. */
    VoicePosition seenFromHead (const VoicePosition&) const noexcept;

private:
    float m[3][3] { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } };   // world to head, in the voices' axes
    bool straight = true;
};
