/*
 * Interprets one head-tracker OSC message at a time, choosing the handling by its exact address
 * and updating the raw orientation, the angles kept beside it, or the centre. Angle messages write
 * into the stored angles and rebuild the raw orientation from all three. A quaternion message sets
 * the raw orientation and derives the angles from it, so later single-angle messages start from
 * where the quaternion left the head.
 */
#include "HeadTrackerInput.h"

#include <cmath>

namespace
{
    /** A number a tracker sends: a 32-bit float or integer, finite. */
    bool numberOf (const juce::OSCArgument& argument, double& value)
    {
        if (argument.isFloat32())
            value = argument.getFloat32();
        else if (argument.isInt32())
            value = argument.getInt32();
        else
            return false;

        // An integer is widened to double; a float may be infinite or not a number, and then it is
        // refused.
        return std::isfinite (value);
    }
}

HeadTrackerInput::Outcome HeadTrackerInput::takeAngles (const juce::OSCMessage& message, std::initializer_list<double*> into)
{
    if (message.size() != (int) into.size())
        return Outcome::refused;

    // Every value is checked before any is stored, so a refused message leaves all three angles as
    // they were. The callers pass one or three targets, so three slots suffice.
    double values[3] {};
    for (int i = 0; i < message.size(); ++i)
        if (! numberOf (message[i], values[i]) || std::abs (values[i]) > HeadOrientation::Angles::largest)
            return Outcome::refused;

    auto* value = values;
    for (auto* angle : into)
        *angle = *value++;

    raw = HeadOrientation::fromAngles (angles);
    return Outcome::turned;
}

HeadTrackerInput::Outcome HeadTrackerInput::take (const juce::OSCMessage& message)
{
    const auto address = message.getAddressPattern().toString();
    if (address == "/ypr" || address == "/SceneRotator/ypr")
        return takeAngles (message, { &angles.yaw, &angles.pitch, &angles.roll });

    if (address == "/yaw")    return takeAngles (message, { &angles.yaw });
    if (address == "/pitch")  return takeAngles (message, { &angles.pitch });
    if (address == "/roll")   return takeAngles (message, { &angles.roll });

    if (address == "/quaternion" || address == "/SceneRotator/quaternions")
    {
        double q[4] {};
        if (message.size() != 4)
            return Outcome::refused;
        for (int i = 0; i < 4; ++i)
            if (! numberOf (message[i], q[i]))
                return Outcome::refused;

        const auto orientation = HeadOrientation::fromQuaternion (q[0], q[1], q[2], q[3]);
        if (! orientation)
            return Outcome::refused;

        raw = *orientation;
        // The angles are kept in step, so a following "/yaw" changes only the yaw of this
        // orientation.
        angles = raw.toAngles();
        return Outcome::turned;
    }

    if (address == "/centre")
    {
        if (message.size() != 0)
            return Outcome::refused;
        centre();
        return Outcome::centred;
    }

    return Outcome::unknownAddress;
}
