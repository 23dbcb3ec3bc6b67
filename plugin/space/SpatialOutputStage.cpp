/*
 * Sends each render call's voices to one of three placement stages, chosen from the atomic space
 * setting and the channel count, while a room stage adds reflections beside them. A call runs
 * beginCall, then one or more addVoices, then flush. Each addVoices first advances the head glide
 * once per chunk, then opens or finishes the room's chunk, then hands the voices, in batches and
 * turned to where the head sees them, to the chosen stage.
 */
#include "SpatialOutputStage.h"

#include <limits>

void SpatialOutputStage::prepare (double sampleRate, int numVoices)
{
    for (auto* stage : { (OutputStage*) &stereo, (OutputStage*) &ambisonic, (OutputStage*) &binaural })
        stage->prepare (sampleRate, numVoices);

    roomStage.prepare (sampleRate, numVoices);

    headGlide.prepare (sampleRate);
    // The glide starts at the handed-over orientation, so the first chunk does not sweep in from
    // an old head; headGlidedUntil at 0 restarts the elapsed count.
    headGlide.jumpTo (headHandOver.get ({}));
    headGlidedUntil = 0;
}

OutputStage& SpatialOutputStage::stageFor (int numChannels) noexcept
{
    switch (space.load (std::memory_order_relaxed))
    {
        case Space::headphones:  return numChannels >= 2 ? (OutputStage&) binaural : stereo;
        // Too few channels for first order (orderFor gives 0, e.g. on two channels) falls back to
        // stereo.
        case Space::ambisonics:  return AmbisonicOutputStage::orderFor (numChannels) > 0 ? (OutputStage&) ambisonic : stereo;
        case Space::stereo:      break;
    }

    return stereo;
}

void SpatialOutputStage::beginCall (int numChannels) noexcept
{
    // Only a change of stage resets the stage and the room, so their state carries on across calls
    // while the choice holds.
    if (auto& stage = stageFor (numChannels); &stage != chosen)
    {
        stage.reset();
        roomStage.reset();
        chosen = &stage;
    }
}

RoomStage::Destination SpatialOutputStage::roomDestination (float* const* channels, int numChannels) noexcept
{
    using Target = EarlyReflections::Target;
    RoomStage::Destination d;
    // The destination holds at most maxChannels pointers, so channels past it get no room sound.
    d.numChannels = std::min (numChannels, RoomStage::Destination::maxChannels);
    d.head = headRotation;
    std::copy (channels, channels + d.numChannels, d.channels.begin());

    if (chosen == &ambisonic)
        d.target = Target::speakers;
    else if (chosen == &binaural)
        d.target = Target::ears, d.binaural = &binaural;
    else
        d.target = numChannels >= 2 ? Target::stereo : Target::mono;

    return d;
}

void SpatialOutputStage::turnHead (juce::int64 streamPosition, int numSamples) noexcept
{
    // Once a chunk, by the time since the last (voices or a room may have been silent).
    const auto until = streamPosition + numSamples;
    // Later calls for the same chunk share its position and leave the glide alone: a 64-sample
    // chunk at 1000 sets 1064, and a second call at 1000 returns here.
    if (until <= headGlidedUntil)
        return;

    // The elapsed time spans any silent stretch: reached 1064, next chunk 5000 to 5064, elapsed
    // 4000.
    const auto elapsed = (int) std::min<juce::int64> (until - headGlidedUntil, std::numeric_limits<int>::max());
    headGlidedUntil = until;

    const auto& head = headGlide.follow (headHandOver.get (headGlide.getOrientation()), elapsed);
    // Stereo keeps a straight rotation, so seenFromHead hands its voices through unchanged.
    headRotation = chosen == &stereo ? HeadRotation() : HeadRotation (head);
}

const OutputStage::VoiceChunk* SpatialOutputStage::seenFromHead (const VoiceChunk* voices, int numVoices) noexcept
{
    if (headRotation.isStraight())
        return voices;

    for (int v = 0; v < numVoices; ++v)
    {
        // turnedChunks has maxChunksPerCall entries; addVoices never passes more than that at a
        // time.
        auto& turned = turnedChunks[(size_t) v];
        turned = voices[v];
        turned.placement.last = headRotation.seenFromHead (voices[v].placement.last);
    }
    return turnedChunks.data();
}

void SpatialOutputStage::addVoices (const VoiceChunk* voices, int numVoices, int numSamples, juce::int64 streamPosition,
                                    float* const* channels, int numChannels) noexcept
{
    turnHead (streamPosition, numSamples);

    // A chunk's voices may come in several calls; the room adds its part once the chunk is whole.
    if (roomStage.hasChunk() && roomStage.getChunkPosition() != streamPosition)
        roomStage.finishChunk();

    // An open chunk at this position carries on; otherwise beginChunk's result says whether the
    // room takes this chunk.
    const auto inRoom = roomStage.hasChunk() || roomStage.beginChunk (streamPosition, numSamples, roomDestination (channels, numChannels));

    // The room reflects the voices where they are; the stage hears them, and the reflections, seen from the head.
    for (int first = 0; first < numVoices || first == 0; first += RoomStage::maxChunksPerCall)
    {
        // The loop runs once even with no voices, so the chosen stage is still called for the
        // chunk.
        const auto count = std::min (numVoices - first, RoomStage::maxChunksPerCall);
        // The room is given the unturned voices, since it reflects them where they lie in the
        // room.
        const auto* direct = inRoom ? roomStage.directSound (voices + first, count) : voices + first;
        chosen->addVoices (seenFromHead (direct, count), count, numSamples, streamPosition, channels, numChannels);

        if (inRoom)
            roomStage.addVoices (voices + first, count);
    }
}

void SpatialOutputStage::flush() noexcept
{
    // The room goes first, so anything it still adds reaches the chosen stage before that stage
    // plays out what it holds.
    roomStage.flush();
    chosen->flush();
}
