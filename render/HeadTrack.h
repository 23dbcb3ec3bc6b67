#pragma once

#include "space/head/HeadOrientation.h"

#include <juce_core/juce_core.h>

#include <variant>
#include <vector>

/**
    Where the listener's head faces over a render: fixed (--head), or a
    tracked performance read from a CSV file (--head-track), a line for
    each reading: time in seconds, yaw, pitch, roll in degrees (see
    HeadOrientation for the axes).

    Between two readings each angle moves in a straight line the short way
    round: a tracker's yaw that wraps from 180 to -180 turns two degrees,
    not 358. Before the first reading the head faces as it says, after the
    last as that one says.

    The file is checked whole before anything is rendered: every number
    finite, every angle within 360 degrees, the times rising; a first line
    of words is a header, blank lines and lines from "#" are skipped. A
    file over 64 MB or of more than a million readings is refused.
*/
class HeadTrack
{
public:
    struct Reading
    {
        double seconds = 0.0;
        HeadOrientation::Angles angles;
    };

    static HeadTrack fixed (const HeadOrientation::Angles&);

    /** "YAW,PITCH,ROLL" in degrees, as --head takes them; or why not. */
    static std::variant<HeadOrientation::Angles, juce::String> parseAngles (const juce::String&);

    /** A CSV file's readings, or why it cannot be used (naming the line). */
    static std::variant<HeadTrack, juce::String> read (const juce::File&);
    static std::variant<HeadTrack, juce::String> parse (const juce::String& text);

    /** Where the head faces at a time. */
    HeadOrientation::Angles at (double seconds) const noexcept;

    const std::vector<Reading>& getReadings() const noexcept { return readings; }

private:
    std::vector<Reading> readings;
};
