/*
 * Adds each voice to the output sample by sample, weighted by its depth and panned across the
 * first two channels with a constant-power law, or summed unpanned into a lone channel. addVoices
 * feeds the voices in order through addVoice, which other stages also call when they fall back to
 * stereo.
 */
#include "StereoOutputStage.h"
#include "engine/ChunkLoops.h"
#include "DistanceGain.h"

#include <algorithm>
#include <cmath>

namespace
{
    // A virtual function cannot be built for several processors, so the loops live here.
    QELVANE_VECTOR_CLONES void weighAndPan (const float* signal, const float* xs, const float* zs, int numSamples,
                                            float* const* channels, int numChannels) noexcept
    {
        auto weighted = [&] (int i) { return signal[i] * DistanceGain::at (zs[i]); };

        auto* left = channels[0];

        if (numChannels == 1)
        {
            for (int i = 0; i < numSamples; ++i)
                left[i] += weighted (i);

            return;
        }

        auto* right = channels[1];

        for (int i = 0; i < numSamples; ++i)
        {
            const auto out = weighted (i);
            // Positions outside -1 to 1 clamp to one side: pan 0 gives both gains about 0.707, pan
            // 1 gives left 0 and right 1.
            const auto pan = std::min (std::max (xs[i], -1.0f), 1.0f);
            left[i]  += std::sqrt ((1.0f - pan) * 0.5f) * out;
            right[i] += std::sqrt ((1.0f + pan) * 0.5f) * out;
        }
    }
}

void StereoOutputStage::addVoice (const float* signal, const Placement& placement, int numSamples,
                                  float* const* channels, int numChannels) noexcept
{
    // With no channels nothing is written and channels[0] is never read.
    if (numChannels > 0)
        weighAndPan (signal, placement.x, placement.z, numSamples, channels, numChannels);
}

void StereoOutputStage::addVoices (const VoiceChunk* voices, int numVoices, int numSamples, juce::int64,
                                   float* const* channels, int numChannels) noexcept
{
    // In voice order, so that the sum is the same as when voices render one after another.
    for (int v = 0; v < numVoices; ++v)
        addVoice (voices[v].signal, voices[v].placement, numSamples, channels, numChannels);
}
