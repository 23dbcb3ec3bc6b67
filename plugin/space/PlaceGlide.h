#pragma once

#include "engine/VoicePosition.h"

/**
    Where a voice is heard from, as a stage that filters it by its direction
    follows it: exactly while it moves no faster than an orbit can, and
    gliding towards where it went, with a time constant of 10 ms, when it
    jumps (a voice dragged by hand moves in steps, one for each of the host's
    blocks; an orbit's elevation starts afresh at the end of each turn).
    Filters and delays that follow a jump at once click; these follow a path
    without a step. Nothing here takes heap memory.
*/
class PlaceGlide
{
public:
    /** How fast a voice may move and still be followed exactly, in the
        voices' units (the sphere's radius is 1) per second: some twice the
        fastest orbit's speed. */
    static constexpr double fastestFollowed = 8.0;

    /** The time constant of a glide, in seconds. */
    static constexpr double glideSeconds = 0.010;

    void prepare (double newSampleRate) noexcept { sampleRate = newSampleRate; }

    /** Starts afresh at a place: a new note is heard where it starts. */
    void jumpTo (const VoicePosition&) noexcept;

    /** Follows the voice over a chunk of samples at whose end it is at `target`;
        returns where it is heard at the chunk's end. */
    VoicePosition follow (const VoicePosition& target, int numSamples) noexcept;

    VoicePosition getPlace() const noexcept { return heard; }

private:
    double sampleRate = 48000.0;
    VoicePosition heard;
};
