#include "SpeakerFilters.h"
#include "DirectionFilters.h"

#include <algorithm>

SpeakerFilters::SpeakerFilters (const HrirSet& set) : numPartitions (set.getNumPartitions())
{
    const auto perSpeaker = 2 * (size_t) numPartitions;
    filters.resize (VirtualSpeakers::count * perSpeaker);
    const auto directions = VirtualSpeakers::directions();
    for (size_t i = 0; i < directions.size(); ++i)
    {
        inputs[i].setNumPartitions (numPartitions);
        const auto bearing = DirectionFilters::bearingOf (set, directions[i], 0);
        DirectionFilters::mixAll (set, bearing.weights, bearing.share, filters.data() + i * perSpeaker);
    }
}

void SpeakerFilters::clear() noexcept
{
    for (auto& input : inputs)
        input.clear();

    fedInBlock = false;
    blocksToRing = 0;
}

void SpeakerFilters::feed (const float* const* feeds, int numSamples, int startInBlock) noexcept
{
    for (int i = 0; i < VirtualSpeakers::count; ++i)
        for (int ear = 0; ear < 2; ++ear)
        {
            const auto* in = feeds[ear * VirtualSpeakers::count + i];
            std::copy (in, in + numSamples, inputs[(size_t) i].blockBeingFilled (ear) + startInBlock);
        }

    fedInBlock = true;
}

void SpeakerFilters::filter (PartitionedConvolution::Sums& sums, float steadyGain, float rampGain, bool wholeBlock) noexcept
{
    using Sums = PartitionedConvolution::Sums;
    if (! fedInBlock && blocksToRing == 0)
        return;

    for (size_t i = 0; i < inputs.size(); ++i)
    {
        auto& input = inputs[i];
        const auto* filter = filters.data() + i * 2 * (size_t) numPartitions;
        input.transform();

        if (steadyGain != 0.0f)
            PartitionedConvolution::multiplyAccumulate (input, filter, numPartitions, steadyGain, sums[Sums::steady]);
        if (rampGain != 0.0f)
            PartitionedConvolution::multiplyAccumulate (input, filter, numPartitions, rampGain, sums[Sums::ramp]);

        if (wholeBlock)
            input.startNextBlock();
    }

    if (wholeBlock)
    {
        blocksToRing = fedInBlock ? numPartitions : blocksToRing - 1;
        fedInBlock = false;
    }
}
