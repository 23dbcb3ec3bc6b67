#include "SpeakerFilters.h"
#include "DirectionFilters.h"

#include <algorithm>
#include <cmath>

namespace
{
    // How much of each speaker's response the reflections go through: its
    // onset, where the head shapes a sound by its direction. The rest, some
    // 20 dB weaker, is mostly the equaliser's fine low-frequency detail,
    // which a dulled reflection does not need and which would cost most of
    // the filtering.
    int partitionsFor (const HrirSet& set)
    {
        const auto wanted = (int) std::ceil (HrirSet::onsetSeconds * set.getSampleRate() / HrirSet::blockSize - 0.05);
        return std::clamp (wanted, 1, set.getNumPartitions());
    }
}

SpeakerFilters::SpeakerFilters (const HrirSet& set) : numPartitions (partitionsFor (set))
{
    const auto perSpeaker = 2 * (size_t) numPartitions;
    filters.resize (VirtualSpeakers::count * perSpeaker);

    // Each direction's whole filter, [ear][partition], of which each ear's first partitions are kept.
    const auto setPartitions = (size_t) set.getNumPartitions();
    std::vector<PartitionedConvolution::Spectrum> whole (2 * setPartitions);

    const auto directions = VirtualSpeakers::directions();
    for (size_t i = 0; i < directions.size(); ++i)
    {
        inputs[i].setNumPartitions (numPartitions);
        const auto bearing = DirectionFilters::bearingOf (set, directions[i], 0);
        DirectionFilters::mixAll (set, bearing.weights, bearing.share, whole.data());
        for (size_t ear = 0; ear < 2; ++ear)
        {
            auto* kept = filters.data() + i * perSpeaker + ear * (size_t) numPartitions;
            std::copy_n (whole.data() + ear * setPartitions, numPartitions, kept);

            // At its onset level of one: a reflection brings its own direction's level.
            const auto level = bearing.levels[ear];
            if (level > 0.0f)
                for (auto* p = kept; p != kept + numPartitions; ++p)
                    for (auto& v : p->values)
                        v /= level;
        }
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
