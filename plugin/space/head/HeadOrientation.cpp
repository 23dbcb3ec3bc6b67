/*
 * Builds and applies the head's turn as a unit quaternion: fromAngles composes three half-angle
 * rotations, fromQuaternion checks and normalises a tracker's, and toAngles goes back.
 * seenFromHead and facing turn a place by moving it from the voices' axes into the trackers',
 * rotating it with the quaternion's matrix and moving it back. HeadRotation caches that turn as a
 * 3x3 matrix, made by turning the three unit axes once, so each place in a chunk then costs nine
 * multiplies.
 */
#include "HeadOrientation.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr double degreesToRadians = 3.14159265358979323846 / 180.0;

    // A turn of `degrees` about a unit axis is (cos h, axis * sin h), with h half the angle; for
    // example, 90 degrees about z gives (0.707, 0, 0, 0.707).
    HeadOrientation about (double ax, double ay, double az, double degrees) noexcept
    {
        const auto half = 0.5 * degrees * degreesToRadians;
        const auto s = std::sin (half);
        return { std::cos (half), ax * s, ay * s, az * s };
    }
}

HeadOrientation HeadOrientation::fromAngles (const Angles& a) noexcept
{
    // The rightmost factor turns first about the fixed axes, which is the same as yaw first and
    // then pitch and roll about the head's own turned axes.
    return about (0, 0, 1, a.yaw) * about (0, -1, 0, a.pitch) * about (1, 0, 0, a.roll);
}

std::optional<HeadOrientation> HeadOrientation::fromQuaternion (double qw, double qx, double qy, double qz) noexcept
{
    if (! (std::isfinite (qw) && std::isfinite (qx) && std::isfinite (qy) && std::isfinite (qz)))
        return std::nullopt;

    const auto length = std::sqrt (qw * qw + qx * qx + qy * qy + qz * qz);
    // For example, a length of 1.08 passes and is scaled to one, while 1.2 is refused.
    if (! (std::abs (length - 1.0) <= 0.1))
        return std::nullopt;

    return HeadOrientation { qw / length, qx / length, qy / length, qz / length };
}

HeadOrientation HeadOrientation::operator* (const HeadOrientation& o) const noexcept
{
    return { w * o.w - x * o.x - y * o.y - z * o.z,
             w * o.x + x * o.w + y * o.z - z * o.y,
             w * o.y - x * o.z + y * o.w + z * o.x,
             w * o.z + x * o.y - y * o.x + z * o.w };
}

HeadOrientation::Angles HeadOrientation::toAngles() const noexcept
{
    // The inverse of fromAngles: z-y-x Tait-Bryan angles, pitch's sign turned.
    const auto yaw = std::atan2 (2.0 * (w * z + x * y), 1.0 - 2.0 * (y * y + z * z));
    // Rounding can push this just past one, where asin would give NaN.
    const auto sinPitch = std::clamp (2.0 * (w * y - z * x), -1.0, 1.0);
    const auto roll = std::atan2 (2.0 * (w * x + y * z), 1.0 - 2.0 * (x * x + y * y));
    return { yaw / degreesToRadians, -std::asin (sinPitch) / degreesToRadians, roll / degreesToRadians };
}

namespace
{
    // The voices' axes (x right, y up, z in front) against the trackers' (x front, y left, z up).
    void rotate (const HeadOrientation& q, double& fx, double& fy, double& fz) noexcept
    {
        // v' = q v q*, as a matrix product.
        const auto xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
        const auto xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z, wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
        const auto rx = (1 - 2 * (yy + zz)) * fx + 2 * (xy - wz) * fy + 2 * (xz + wy) * fz;
        const auto ry = 2 * (xy + wz) * fx + (1 - 2 * (xx + zz)) * fy + 2 * (yz - wx) * fz;
        const auto rz = 2 * (xz - wy) * fx + 2 * (yz + wx) * fy + (1 - 2 * (xx + yy)) * fz;
        fx = rx, fy = ry, fz = rz;
    }

    VoicePosition turned (const HeadOrientation& q, const VoicePosition& p) noexcept
    {
        // The trackers' front is the voices' z, their left is the voices' -x, and up is y; the
        // return line maps back the same way.
        double front = p.z, left = -p.x, up = p.y;
        rotate (q, front, left, up);
        return { (float) -left, (float) up, (float) front };
    }
}

VoicePosition HeadOrientation::seenFromHead (const VoicePosition& place) const noexcept
{
    // The conjugate is the inverse only for a unit quaternion, as fromAngles and fromQuaternion
    // make.
    return turned (inverse(), place);
}

VoicePosition HeadOrientation::facing() const noexcept
{
    return turned (*this, { 0.0f, 0.0f, 1.0f });
}

HeadRotation::HeadRotation (const HeadOrientation& head) noexcept
    : straight (head.isStraight())
{
    // A straight head keeps the identity matrix, and seenFromHead hands places back untouched,
    // without float rounding.
    if (straight)
        return;

    // The columns: where the voices' unit axes are seen from the head.
    const VoicePosition axes[] { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } };
    for (int column = 0; column < 3; ++column)
    {
        // The turn is linear, so the turned unit axis is the matrix's column.
        const auto seen = head.seenFromHead (axes[column]);
        m[0][column] = seen.x, m[1][column] = seen.y, m[2][column] = seen.z;
    }
}

VoicePosition HeadRotation::seenFromHead (const VoicePosition& p) const noexcept
{
    if (straight)
        return p;

    return { m[0][0] * p.x + m[0][1] * p.y + m[0][2] * p.z,
             m[1][0] * p.x + m[1][1] * p.y + m[1][2] * p.z,
             m[2][0] * p.x + m[2][1] * p.y + m[2][2] * p.z };
}
