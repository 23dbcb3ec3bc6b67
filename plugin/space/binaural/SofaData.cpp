/*
 * Serialises SofaData as a fixed header (tag, direction and tap counts, sample rate), then
 * positions, delays and responses as raw floats in native byte order. It decodes such bytes back,
 * checking them in an order that keeps every size computation bounded. decode fills a local copy
 * and moves it into the target only when every check passes, so a failed decode leaves the target
 * untouched.
 */
#include "SofaData.h"

#include <cmath>
#include <cstring>

namespace
{
    constexpr char tag[8] = { 'Q', 'S', 'O', 'F', 'A', '0', '1', 0 };
    // 8 + 4 + 4 + 8 = 24 bytes.
    constexpr std::size_t headerBytes = sizeof (tag) + 2 * sizeof (std::uint32_t) + sizeof (double);

    template <typename T>
    char* put (char* out, const T* values, std::size_t count)
    {
        std::memcpy (out, values, count * sizeof (T));
        return out + count * sizeof (T);
    }

    bool allFinite (const std::vector<float>& values)
    {
        for (auto v : values)
            if (! std::isfinite (v))
                return false;
        return true;
    }
}

std::vector<char> SofaData::encode() const
{
    std::vector<char> out (headerBytes + sizeof (float) * (positions.size() + delays.size() + responses.size()));
    auto* w = put (out.data(), tag, sizeof (tag));
    w = put (w, &directions, 1);
    w = put (w, &taps, 1);
    w = put (w, &sampleRate, 1);
    w = put (w, positions.data(), positions.size());
    w = put (w, delays.data(), delays.size());
    put (w, responses.data(), responses.size());
    return out;
}

std::string SofaData::decode (const char* bytes, std::size_t size, SofaData& into)
{
    if (size < headerBytes || std::memcmp (bytes, tag, sizeof (tag)) != 0)
        return "is not what the SOFA reader writes";

    SofaData d;
    std::memcpy (&d.directions, bytes + sizeof (tag), sizeof (d.directions));
    std::memcpy (&d.taps, bytes + sizeof (tag) + sizeof (d.directions), sizeof (d.taps));
    std::memcpy (&d.sampleRate, bytes + sizeof (tag) + 2 * sizeof (d.directions), sizeof (d.sampleRate));

    // Each count is bounded before any product is formed, and the product is taken in 64 bits, so
    // the sizes computed below cannot overflow.
    if (d.directions < 1 || d.directions > maxDirections || d.taps < 1 || d.taps > maxTaps
        || (std::uint64_t) d.directions * 2 * d.taps > maxSamples)
        return "has dimensions out of bounds";

    // Written as a negation so that a NaN rate, which fails both comparisons, is refused.
    if (! (d.sampleRate >= minRate && d.sampleRate <= maxRate))
        return "has a sample rate out of bounds";

    const auto numPositions = (std::size_t) d.directions * 3, numDelays = (std::size_t) d.directions * 2;
    const auto numResponses = (std::size_t) d.directions * 2 * d.taps;
    // Two directions of 4 taps, for example, need exactly 24 + 4·(6 + 4 + 16) = 128 bytes.
    if (size != headerBytes + sizeof (float) * (numPositions + numDelays + numResponses))
        return "does not match its own dimensions";

    const auto* values = bytes + headerBytes;
    auto take = [&values] (std::vector<float>& array, std::size_t count)
    {
        array.resize (count);
        std::memcpy (array.data(), values, count * sizeof (float));
        values += count * sizeof (float);
    };

    take (d.positions, numPositions);
    take (d.delays, numDelays);
    take (d.responses, numResponses);

    if (! allFinite (d.positions) || ! allFinite (d.delays) || ! allFinite (d.responses))
        return "holds values that are not numbers";

    // A delay may equal taps but not exceed it.
    for (auto delay : d.delays)
        if (delay < 0.0f || delay > (float) d.taps)
            return "has delays out of bounds";

    into = std::move (d);
    return {};
}
