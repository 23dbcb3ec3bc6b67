#include "RoomStage.h"
#include "space/AmbisonicOutputStage.h"
#include "space/DistanceGain.h"
#include "space/binaural/BinauralOutputStage.h"

#include <algorithm>

namespace
{
    // A room fades out, or in, over this long: quick enough to follow the
    // menu, slow enough not to click.
    constexpr double fadeSeconds = 0.020;

    // Each virtual speaker's ambisonic encoding, [speaker][channel].
    using Encodings = std::array<std::array<float, SphericalHarmonics::maxChannels>, VirtualSpeakers::count>;

    const Encodings& speakerEncodings()
    {
        static const Encodings encodings = []
        {
            Encodings e;
            const auto directions = VirtualSpeakers::directions();
            for (size_t i = 0; i < directions.size(); ++i)
                e[i] = AmbisonicOutputStage::gainsFor (directions[i].x, directions[i].y, directions[i].z);
            return e;
        }();
        return encodings;
    }

    constexpr std::array<float, Chunk::maxSamples> ones = []
    {
        std::array<float, Chunk::maxSamples> a {};
        for (auto& x : a)
            x = 1.0f;
        return a;
    }();

    /** The direct sound: in a room of share `room` (moving over the chunk),
        weighted by the room's gain for its distance (also moving), and for
        the rest by the depth's gain, as without a room. */
    QELVANE_VECTOR_CLONES void weighDirect (const float* in, const float* z, float* out, int numSamples,
                                            float roomFrom, float roomTo, float gainFrom, float gainTo) noexcept
    {
        const auto roomStep = (roomTo - roomFrom) / (float) numSamples, gainStep = (gainTo - gainFrom) / (float) numSamples;
        if (roomFrom == 1.0f && roomTo == 1.0f)
        {
            // All in the room (as nearly always): the depth's gain has no share.
            for (int k = 0; k < numSamples; ++k)
                out[k] = in[k] * (gainFrom + gainStep * (float) (k + 1));
            return;
        }

        for (int k = 0; k < numSamples; ++k)
        {
            const auto room = roomFrom + roomStep * (float) (k + 1);
            const auto gain = gainFrom + gainStep * (float) (k + 1);
            out[k] = in[k] * (room * gain + (1.0f - room) * DistanceGain::at (z[k]));
        }
    }

    /** in *= a gain moving from `from` to `to` over the chunk. */
    QELVANE_VECTOR_CLONES void scaleRamped (float* samples, int numSamples, float from, float to) noexcept
    {
        const auto step = (to - from) / (float) numSamples;
        for (int k = 0; k < numSamples; ++k)
            samples[k] *= from + step * (float) (k + 1);
    }

    QELVANE_VECTOR_CLONES void addInto (const float* in, float* out, int numSamples) noexcept
    {
        for (int k = 0; k < numSamples; ++k)
            out[k] += in[k];
    }

    /** out += the speakers' feeds, each weighted by its encoding in the
        channel: summed at each sample, so that the channel is written once.
        (The feeds and weights are copied into arrays of their own, which the
        compiler keeps in registers.) */
    QELVANE_VECTOR_CLONES void encode (const float* const* feeds, const float* weights, float* out, int numSamples) noexcept
    {
        const float* f[VirtualSpeakers::count];
        float w[VirtualSpeakers::count];
        for (size_t s = 0; s < (size_t) VirtualSpeakers::count; ++s)
        {
            f[s] = feeds[s];
            w[s] = weights[s];
        }

        QELVANE_INDEPENDENT_ITERATIONS
        for (int k = 0; k < numSamples; ++k)
        {
            auto sum = 0.0f;
            for (size_t s = 0; s < (size_t) VirtualSpeakers::count; ++s)
                sum += w[s] * f[s][k];
            out[k] += sum;
        }
    }
}

double RoomStage::ringSeconds (Room room)
{
    const auto& r = RoomAcoustics::of (room);
    return r.isRoom() ? 1.5 * r.decayAt500 + r.longestReflectionDelay() : 0.0;
}

void RoomStage::prepare (double newSampleRate, int numVoices)
{
    sampleRate = newSampleRate;
    fadeStep = (float) (1.0 / (fadeSeconds * sampleRate));
    reflections.prepare (sampleRate, numVoices);
    reverb.prepare (sampleRate);
    directGains.assign ((size_t) numVoices, {});
    speakerEncodings();

    playing = wanted = Room::dry;
    acoustics = &RoomAcoustics::of (Room::dry);
    level = levelFrom = 0.0f;
    chunkOpen = windowOpen = false;
    silentSamples = ringSamples = 0;
}

void RoomStage::reset() noexcept
{
    windowOpen = false;
    reflections.reset();
    for (auto& g : directGains)
        g.known = false;
}

void RoomStage::startRoom (Room room) noexcept
{
    playing = room;
    acoustics = &RoomAcoustics::of (room);
    reflections.setRoom (*acoustics);
    reverb.setRoom (room);
    for (auto& g : directGains)
        g.known = false;

    ringSamples = (int) (ringSeconds (room) * sampleRate);
    silentSamples = 0;
}

bool RoomStage::isRinging() const noexcept
{
    if (playing == Room::dry && level == 0.0f)
        return false;

    return requested.load (std::memory_order_relaxed) != playing || level < 1.0f || silentSamples < ringSamples
        || reflections.isRinging();
}

bool RoomStage::beginChunk (juce::int64 streamPosition, int numSamples, const Destination& where) noexcept
{
    jassert (! chunkOpen);
    wanted = requested.load (std::memory_order_relaxed);

    if (playing == Room::dry && level == 0.0f)
    {
        if (wanted == Room::dry)
            return false;

        startRoom (wanted);
    }

    // Towards the room that plays if it is the one wanted; away from it otherwise.
    levelFrom = level;
    level = wanted == playing ? std::min (1.0f, level + fadeStep * (float) numSamples)
                              : std::max (0.0f, level - fadeStep * (float) numSamples);

    chunkOpen = true;
    voicesInChunk = false;
    chunkPosition = streamPosition;
    chunkSamples = numSamples;
    destination = where;

    if (destination.target == EarlyReflections::Target::ears && headForEars (destination) == nullptr)
        destination.target = EarlyReflections::Target::stereo;

    reflections.setHeadRotation (destination.head);

    // A chunk that does not carry on the window (there should be none) starts one of its own.
    if (windowOpen && (streamPosition != windowPosition + windowSamples || destination.target != window.target))
        finishWindow();
    if (! windowOpen)
        openWindow();

    std::fill_n (send.data(), numSamples, 0.0f);
    return true;
}

void RoomStage::openWindow() noexcept
{
    windowOpen = true;
    windowPosition = chunkPosition;
    windowSamples = 0;
    window = destination;
    windowFadingOut = false;

    // A window is never longer than its target's.
    const auto length = (size_t) EarlyReflections::windowFor (window.target);
    for (int b = 0; b < EarlyReflections::numBuses (window.target); ++b)
        std::fill_n (buses[(size_t) b].begin(), length, 0.0f);
}

std::array<float*, EarlyReflections::maxBuses> RoomStage::busesToWrite() noexcept
{
    std::array<float*, EarlyReflections::maxBuses> pointers;
    for (size_t b = 0; b < pointers.size(); ++b)
        pointers[b] = buses[b].data();
    return pointers;
}

const HrirSet* RoomStage::headForEars (const Destination& d) const noexcept
{
    return d.binaural != nullptr ? d.binaural->getPlayingSet() : nullptr;
}

const OutputStage::VoiceChunk* RoomStage::directSound (const OutputStage::VoiceChunk* chunks, int numChunks) noexcept
{
    jassert (chunkOpen && numChunks <= maxChunksPerCall);
    numChunks = std::min (numChunks, maxChunksPerCall);

    for (int c = 0; c < numChunks; ++c)
    {
        const auto& chunk = chunks[c];
        auto& out = directChunks[(size_t) c];
        out = chunk;
        out.signal = direct[(size_t) c].data();
        out.placement.z = ones.data();

        auto target = acoustics->directGain (chunk.placement.last);
        auto from = target;
        if (juce::isPositiveAndBelow (chunk.voiceIndex, (int) directGains.size()))
        {
            auto& g = directGains[(size_t) chunk.voiceIndex];
            if (g.known && ! chunk.startsNote)
                from = g.gain;
            g = { target, true };
        }

        weighDirect (chunk.signal, chunk.placement.z, direct[(size_t) c].data(), chunkSamples, levelFrom, level, from, target);
    }

    return directChunks.data();
}

bool RoomStage::isFadingIn() const noexcept
{
    return wanted == playing && levelFrom < 1.0f;
}

void RoomStage::addVoices (const OutputStage::VoiceChunk* chunks, int numChunks) noexcept
{
    jassert (chunkOpen && numChunks <= maxChunksPerCall);
    numChunks = std::min (numChunks, maxChunksPerCall);
    if (numChunks <= 0)
        return;

    // A room comes in as its sound goes in: the voices fade into its lines,
    // so that each reflection, and the reverberation, rise as smoothly as
    // the fade, however late they come.
    if (isFadingIn())
    {
        for (int c = 0; c < numChunks; ++c)
        {
            auto& faded = fadingIn[(size_t) c];
            std::copy (chunks[c].signal, chunks[c].signal + chunkSamples, faded.data());
            scaleRamped (faded.data(), chunkSamples, levelFrom, level);
            fadingInChunks[(size_t) c] = chunks[c];
            fadingInChunks[(size_t) c].signal = faded.data();
        }
        chunks = fadingInChunks.data();
    }

    voicesInChunk = true;
    for (int c = 0; c < numChunks; ++c)
        addInto (chunks[c].signal, send.data(), chunkSamples);

    const auto busPointers = busesToWrite();

    reflections.addVoices (chunks, numChunks, chunkSamples, windowSamples, destination.target, headForEars (destination),
                           busPointers.data());
}

void RoomStage::finishChunk() noexcept
{
    if (! chunkOpen)
        return;

    chunkOpen = false;
    const auto numSamples = chunkSamples;
    const auto target = destination.target;
    auto* const* channels = destination.channels.data();

    const auto busPointers = busesToWrite();

    // A room goes out as its sound comes out: what its lines hold fades away.
    const auto fadingOut = wanted != playing;
    const auto outFrom = fadingOut ? levelFrom : 1.0f, outTo = fadingOut ? level : 1.0f;

    reflections.finishChunk (numSamples, windowSamples, target, headForEars (destination), busPointers.data());
    if (windowSamples == 0)
        windowOutFrom = outFrom;
    windowOutTo = outTo;
    windowFadingOut = windowFadingOut || fadingOut;
    windowSamples += numSamples;

    const auto reverbChannels = target == EarlyReflections::Target::speakers
                              ? SphericalHarmonics::channelsForOrder (AmbisonicOutputStage::orderFor (destination.numChannels))
                              : std::min (destination.numChannels, 2);
    reverb.process (send.data(), numSamples, channels, reverbChannels, outFrom, outTo);

    silentSamples = voicesInChunk ? 0 : std::min (silentSamples + numSamples, ringSamples);

    // The window ends on its grid, or where the next chunk would not fit.
    const auto windowLength = EarlyReflections::windowFor (target);
    if ((chunkPosition + numSamples) % windowLength == 0 || windowSamples + Chunk::maxSamples > windowLength)
        finishWindow();

    // Faded out: the room wanted takes over (the dry one, or another to fade in).
    if (level == 0.0f && wanted != playing)
    {
        finishWindow();
        startRoom (wanted);
    }
}

void RoomStage::flush() noexcept
{
    finishChunk();
    finishWindow();
}

void RoomStage::finishWindow() noexcept
{
    if (! windowOpen)
        return;

    windowOpen = false;
    const auto numSamples = windowSamples;
    const auto target = window.target;
    auto* const* channels = window.channels.data();

    const auto busPointers = busesToWrite();

    reflections.finishWindow (numSamples, target, busPointers.data());
    if (windowFadingOut)
        for (int b = 0; b < EarlyReflections::numBuses (target); ++b)
            scaleRamped (busPointers[(size_t) b], numSamples, windowOutFrom, windowOutTo);

    switch (target)
    {
        case EarlyReflections::Target::mono:
        case EarlyReflections::Target::stereo:
            for (int b = 0; b < std::min (window.numChannels, EarlyReflections::numBuses (target)); ++b)
                addInto (busPointers[(size_t) b], channels[b], numSamples);
            break;

        case EarlyReflections::Target::speakers:
        {
            const auto numAmbisonic = SphericalHarmonics::channelsForOrder (AmbisonicOutputStage::orderFor (window.numChannels));
            const auto& encodings = speakerEncodings();
            for (int c = 0; c < numAmbisonic; ++c)
            {
                std::array<float, VirtualSpeakers::count> weights;
                for (size_t s = 0; s < weights.size(); ++s)
                    weights[s] = encodings[s][(size_t) c];
                encode (busPointers.data(), weights.data(), channels[c], numSamples);
            }
            break;
        }

        case EarlyReflections::Target::ears:
            window.binaural->addSpeakerFeeds (busPointers.data(), numSamples, windowPosition, playing);
            break;
    }
}
