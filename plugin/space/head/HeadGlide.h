#pragma once

#include "HeadOrientation.h"

/**
    The head's orientation as the audio thread hears it: gliding towards the
    last one a tracker sent, so that a tracker's steps (30 to 100 a second)
    turn the voices smoothly. The glide is a one-pole towards the target,
    the short way round, with a time constant of 5 ms: 95 % of a turn is
    heard within 15 ms. Once within a millionth of a degree of the target
    it is the target exactly, so that a head brought back straight turns
    nothing at all. Nothing here takes heap memory.
*/
class HeadGlide
{
public:
    static constexpr double timeConstantSeconds = 0.005;

    void prepare (double newSampleRate) noexcept { sampleRate = newSampleRate; }

    /** Glides over a number of samples towards the target; returns where the head faces then. */
    const HeadOrientation& follow (const HeadOrientation& target, int numSamples) noexcept;

    /** Faces the target at once. */
    void jumpTo (const HeadOrientation& target) noexcept { heard = target; }

    const HeadOrientation& getOrientation() const noexcept { return heard; }

private:
    double sampleRate = 48000.0;
    HeadOrientation heard;
};
