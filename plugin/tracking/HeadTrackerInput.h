#pragma once

#include "space/head/HeadOrientation.h"

#include <juce_osc/juce_osc.h>

/**
    What a head tracker's OSC messages say, one message at a time: which way
    the head faces, relative to where it faced when last centred.

    The messages: "/ypr" and "/SceneRotator/ypr" with yaw, pitch and roll
    in degrees; "/quaternion" and "/SceneRotator/quaternions" with a unit
    quaternion w, x, y, z (see HeadOrientation for the axes); "/yaw",
    "/pitch" and "/roll" with one angle each, the others kept; "/centre"
    with no arguments, to make where the head faces straight ahead. Numbers
    may be 32-bit floats or integers. An address is matched as it is
    written (a pattern with wildcards matches none of these); a message with
    other arguments, a value that is not finite, an angle beyond 360 degrees
    or a quaternion not of unit length is refused and changes nothing.
*/
class HeadTrackerInput
{
public:
    enum class Outcome { turned, centred, unknownAddress, refused };

    Outcome take (const juce::OSCMessage&);

    /** Where the head faces now becomes straight ahead. */
    void centre() noexcept { centreOrientation = raw; }

    /** Where the head faces relative to straight ahead. */
    HeadOrientation getOrientation() const noexcept { return centreOrientation.inverse() * raw; }

private:
    Outcome takeAngles (const juce::OSCMessage&, std::initializer_list<double*> into);

    HeadOrientation raw, centreOrientation;
    HeadOrientation::Angles angles;
};
