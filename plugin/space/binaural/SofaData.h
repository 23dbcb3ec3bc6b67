#pragma once

#include <cstdint>
#include <string>
#include <vector>

/**
    The measurements of a SOFA file of head-related impulse responses, as the
    SOFA reader process hands them over: plain arrays at the host's sample
    rate, positions in SOFA's cartesian axes (x front, y left, z up) relative
    to the listener. SOFA files are HDF5 inside, and the library that reads
    them can be sent astray by a damaged file, so it runs in a process of its
    own (qelvane-sofa-reader); what comes back is checked again here.
*/
struct SofaData
{
    static constexpr std::uint32_t maxDirections = 100000;
    static constexpr std::uint32_t maxTaps = 65536;
    static constexpr std::uint64_t maxSamples = 16u << 20;   // directions x 2 ears x taps, after resampling
    static constexpr double minRate = 8000.0, maxRate = 384000.0;

    /** The most the encoded bytes can take: the responses, the positions and
        delays of the most directions, and the header. */
    static constexpr std::uint64_t maxEncodedBytes = 4 * (maxSamples + 5 * (std::uint64_t) maxDirections) + 64;

    std::uint32_t directions = 0, taps = 0;
    double sampleRate = 0.0;
    std::vector<float> positions;    // [direction][x, y, z]
    std::vector<float> delays;       // [direction][ear], samples
    std::vector<float> responses;    // [direction][ear][tap]

    /** The bytes the reader writes: a tag, the sizes, then the arrays. */
    std::vector<char> encode() const;

    /** The measurements from those bytes, or why they are not usable (empty on success). */
    static std::string decode (const char* bytes, std::size_t size, SofaData& into);
};
