#include "SpatialOutputStage.h"

void SpatialOutputStage::prepare (double sampleRate, int numVoices)
{
    for (auto* stage : { (OutputStage*) &stereo, (OutputStage*) &ambisonic, (OutputStage*) &binaural })
        stage->prepare (sampleRate, numVoices);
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
        chosen = &stage;
    }
}

void SpatialOutputStage::addVoices (const VoiceChunk* voices, int numVoices, int numSamples, juce::int64 streamPosition,
                                    float* const* channels, int numChannels) noexcept
{
    chosen->addVoices (voices, numVoices, numSamples, streamPosition, channels, numChannels);
}
