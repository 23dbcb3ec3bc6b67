/*
 * Mixes each voice's chunk into the output buffers: every sample is scaled by a gain from its
 * depth z, then panned by x with equal power on two or more channels, or added unpanned on one,
 * always added onto what is already there.
 */
#include "StereoOutputStage.h"
#include "ChunkLoops.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr float nearestDistanceGain = 1.0f;
    constexpr float farthestDistanceGain = 0.72f;

    // A virtual function cannot be built for several processors, so the loops live here.
    QELVANE_VECTOR_CLONES void weighAndPan (const float* signal, const float* xs, const float* zs, int numSamples,
                                            float* const* channels, int numChannels) noexcept
    {
        auto weighted = [&] (int i)
        {
            // Linear in z: z = -1 gives 0.72, z = 0 gives 0.86, z = +1 gives 1.0.
            const auto distanceGain = farthestDistanceGain
                                    + (nearestDistanceGain - farthestDistanceGain) * (zs[i] + 1.0f) / 2.0f;
            return signal[i] * distanceGain;
        };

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
            const auto pan = std::min (std::max (xs[i], -1.0f), 1.0f);
            // Equal-power law: the squared gains sum to one; pan 0 gives about 0.707 per side, pan
            // +1 right only.
            left[i]  += std::sqrt ((1.0f - pan) * 0.5f) * out;
            right[i] += std::sqrt ((1.0f + pan) * 0.5f) * out;
        }
    }
}

void StereoOutputStage::addVoice (int, const float* signal, const Placement& placement, int numSamples,
                                  float* const* channels, int numChannels) noexcept
{
    // With no channels nothing is written.
    if (numChannels > 0)
        weighAndPan (signal, placement.x, placement.z, numSamples, channels, numChannels);
}
