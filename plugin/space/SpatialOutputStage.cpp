#include "SpatialOutputStage.h"

void SpatialOutputStage::prepare (double sampleRate, int numVoices)
{
    for (auto* stage : { (OutputStage*) &stereo, (OutputStage*) &ambisonic, (OutputStage*) &binaural })
        stage->prepare (sampleRate, numVoices);

    roomStage.prepare (sampleRate, numVoices);
}

OutputStage& SpatialOutputStage::stageFor (int numChannels) noexcept
{
    switch (space.load (std::memory_order_relaxed))
    {
        case Space::headphones:  return numChannels >= 2 ? (OutputStage&) binaural : stereo;
        case Space::ambisonics:  return AmbisonicOutputStage::orderFor (numChannels) > 0 ? (OutputStage&) ambisonic : stereo;
        case Space::stereo:      break;
    }

    return stereo;
}

void SpatialOutputStage::beginCall (int numChannels) noexcept
{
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
    d.numChannels = std::min (numChannels, RoomStage::Destination::maxChannels);
    std::copy (channels, channels + d.numChannels, d.channels.begin());

    if (chosen == &ambisonic)
        d.target = Target::speakers;
    else if (chosen == &binaural)
        d.target = Target::ears, d.binaural = &binaural;
    else
        d.target = numChannels >= 2 ? Target::stereo : Target::mono;

    return d;
}

void SpatialOutputStage::addVoices (const VoiceChunk* voices, int numVoices, int numSamples, juce::int64 streamPosition,
                                    float* const* channels, int numChannels) noexcept
{
    // A chunk's voices may come in several calls; the room adds its part once the chunk is whole.
    if (roomStage.hasChunk() && roomStage.getChunkPosition() != streamPosition)
        roomStage.finishChunk();

    if (! roomStage.hasChunk() && ! roomStage.beginChunk (streamPosition, numSamples, roomDestination (channels, numChannels)))
    {
        chosen->addVoices (voices, numVoices, numSamples, streamPosition, channels, numChannels);
        return;
    }

    for (int first = 0; first < numVoices || first == 0; first += RoomStage::maxChunksPerCall)
    {
        const auto count = std::min (numVoices - first, RoomStage::maxChunksPerCall);
        chosen->addVoices (roomStage.directSound (voices + first, count), count, numSamples, streamPosition, channels, numChannels);
        roomStage.addVoices (voices + first, count);
    }
}

void SpatialOutputStage::flush() noexcept
{
    roomStage.finishChunk();
    chosen->flush();
}
