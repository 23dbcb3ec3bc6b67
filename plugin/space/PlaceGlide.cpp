/*
 * Tracks the heard position with one distance test per chunk. Small moves are taken exactly, and
 * larger ones close a share of the gap.
 */
#include "PlaceGlide.h"

#include <cmath>

void PlaceGlide::jumpTo (const VoicePosition& place) noexcept
{
    heard = place;
}

VoicePosition PlaceGlide::follow (const VoicePosition& target, int numSamples) noexcept
{
    const auto dx = (double) target.x - heard.x, dy = (double) target.y - heard.y, dz = (double) target.z - heard.z;
    const auto distance = std::sqrt (dx * dx + dy * dy + dz * dz);

    // At 48 kHz and 64 samples, moves up to 8 * 64 / 48000, about 0.0107, are followed exactly.
    if (distance <= fastestFollowed * numSamples / sampleRate)
    {
        heard = target;
        return heard;
    }

    // This is the share of an exponential glide that one chunk closes.
    const auto step = 1.0 - std::exp (-numSamples / (glideSeconds * sampleRate));
    heard = { (float) (heard.x + step * dx), (float) (heard.y + step * dy), (float) (heard.z + step * dz) };
    return heard;
}
