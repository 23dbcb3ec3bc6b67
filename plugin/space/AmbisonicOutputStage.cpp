/*
 * Places voices in an ambisonic field. For each voice's chunk, it computes the gains at the
 * voice's last position. The signal, weighted per sample by the distance gain of its depth, is
 * added into each channel, with gains ramped from those the voice had at the previous chunk's end.
 * The previous gains are kept per voice index: prepare sizes them and reset forgets them. A voice
 * therefore starts at its target gains after either call, or at a new note.
 */
#include "AmbisonicOutputStage.h"
#include "CentreBlend.h"
#include "engine/ChunkLoops.h"
#include "DistanceGain.h"

#include <algorithm>

int AmbisonicOutputStage::orderFor (int numChannels) noexcept
{
    // Counting down from the highest order picks the largest one that fits. For example, 9 to 15
    // channels give order 2.
    for (int order = SphericalHarmonics::maxOrder; order > 0; --order)
        if (numChannels >= SphericalHarmonics::channelsForOrder (order))
            return order;

    return 0;
}

std::array<float, SphericalHarmonics::maxChannels> AmbisonicOutputStage::gainsFor (float x, float y, float z) noexcept
{
    const auto distance = std::sqrt (x * x + y * y + z * z);
    const auto directional = CentreBlend::directionalShare (distance);

    // AmbiX's axes: x to the front, y to the left, z up.
    auto gains = distance > 0.0f ? SphericalHarmonics::sn3d (z / distance, -x / distance, y / distance)
                                 : SphericalHarmonics::sn3d (1.0f, 0.0f, 0.0f);

    // Channel 0, W, keeps its full gain, and the rest fade with the directional share.
    for (size_t channel = 1; channel < gains.size(); ++channel)
        gains[channel] *= directional;

    return gains;
}

void AmbisonicOutputStage::prepare (double, int numVoices)
{
    voices.assign ((size_t) numVoices, {});
}

void AmbisonicOutputStage::reset() noexcept
{
    for (auto& voice : voices)
        voice.known = false;
}

namespace
{
    // A virtual function cannot be built for several processors, so the loop lives here.
    QELVANE_VECTOR_CLONES void addWithGainRamps (const float* signal, const float* zs, int numSamples,
                                                 const float* fromGains, const float* toGains,
                                                 float* const* channels, int numChannels) noexcept
    {
        alignas (Chunk::alignment) float weighted[Chunk::maxSamples];
        for (int i = 0; i < numSamples; ++i)
            weighted[i] = signal[i] * DistanceGain::at (zs[i]);

        // The ramp reaches the target exactly at the last sample. With 4 samples the factors are
        // 0.25, 0.5, 0.75 and 1.
        const auto rampStep = 1.0f / (float) numSamples;

        for (int channel = 0; channel < numChannels; ++channel)
        {
            const auto from = fromGains[channel], change = toGains[channel] - fromGains[channel];
            auto* out = channels[channel];

            for (int i = 0; i < numSamples; ++i)
                out[i] += (from + change * ((float) (i + 1) * rampStep)) * weighted[i];
        }
    }
}

void AmbisonicOutputStage::addVoices (const VoiceChunk* chunks, int numVoices, int numSamples, juce::int64,
                                      float* const* channels, int numChannels) noexcept
{
    const auto order = orderFor (numChannels);
    if (order == 0)
        return;

    for (int v = 0; v < numVoices; ++v)
    {
        const auto& chunk = chunks[v];
        // A voice index outside the size that prepare gave is passed over.
        if (! juce::isPositiveAndBelow (chunk.voiceIndex, (int) voices.size()))
            continue;

        // A new note starts where it is; the note before has ended.
        auto& voice = voices[(size_t) chunk.voiceIndex];
        const auto& at = chunk.placement.last;
        const auto target = gainsFor (at.x, at.y, at.z);

        if (! voice.known || chunk.startsNote)
            voice.gains = target;

        addWithGainRamps (chunk.signal, chunk.placement.z, numSamples, voice.gains.data(), target.data(),
                          channels, SphericalHarmonics::channelsForOrder (order));

        // The target becomes the starting gains of the voice's next chunk.
        voice.gains = target;
        voice.known = true;
    }
}
