#include "SpeakerFilters.h"
#include "DirectionFilters.h"
#include "space/room/RoomAcoustics.h"
#include "space/room/UnrolledOnePole.h"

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
    const auto length = (size_t) numPartitions * PartitionedConvolution::blockSize;
    const auto onset = std::min (length, (size_t) set.getOnsetLength());
    for (auto& f : filters)
        f.resize (EarSpeakers::count * 2 * (size_t) numPartitions);
    std::vector<float> response (length), dulled (length);

    const auto directions = EarSpeakers::directions();
    for (size_t i = 0; i < directions.size(); ++i)
    {
        inputs[i].setNumPartitions (numPartitions);

        // The onsets of the aligned responses of the three measured
        // directions around the speaker's, mixed by their weights (a speaker
        // is a direction, all of whose sound comes from there), at an onset
        // level of one: a reflection brings its own direction's level. Cut
        // at the onset, the mix can be no louder than that, whatever a file
        // holds: its level over the onset is at most its corners' levels
        // mixed, by which it is divided.
        const auto bearing = DirectionFilters::bearingOf (set, directions[i], 0);
        for (size_t ear = 0; ear < 2; ++ear)
        {
            std::fill (response.begin(), response.end(), 0.0f);
            for (size_t c = 0; c < 3; ++c)
            {
                const auto* aligned = set.alignedResponse (bearing.weights.corners[c], (int) ear);
                for (size_t n = 0; n < onset; ++n)
                    response[n] += std::max (0.0f, bearing.weights.weights[c]) * aligned[n];
            }

            if (bearing.levels[ear] > 0.0f)
                for (auto& x : response)
                    x /= bearing.levels[ear];

            // Each room's walls dull its reflections: folded into its filters here,
            // so that the ears' feeds need no filtering of their own.
            for (const auto room : { Room::dry, Room::studio, Room::hall })
            {
                dulled = response;
                if (const auto& acoustics = RoomAcoustics::of (room); acoustics.isRoom())
                {
                    UnrolledOnePole walls;
                    walls.setLowPass (acoustics.wallCutoff, set.getSampleRate());
                    auto state = 0.0f;
                    walls.process (dulled.data(), (int) length, state);
                }

                for (int p = 0; p < numPartitions; ++p)
                    PartitionedConvolution::transformPartition (dulled.data() + (size_t) p * PartitionedConvolution::blockSize,
                                                                filters[(size_t) room][(i * 2 + ear) * (size_t) numPartitions + (size_t) p].values);
            }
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

void SpeakerFilters::feed (const float* const* feeds, int numSamples, int startInBlock, Room room) noexcept
{
    for (int i = 0; i < EarSpeakers::count; ++i)
        for (int ear = 0; ear < 2; ++ear)
        {
            const auto* in = feeds[ear * EarSpeakers::count + i];
            std::copy (in, in + numSamples, inputs[(size_t) i].blockBeingFilled (ear) + startInBlock);
        }

    fedRoom = room;
    fedInBlock = true;
}

void SpeakerFilters::filter (PartitionedConvolution::Sums& sums, float steadyGain, float rampGain, bool wholeBlock) noexcept
{
    using Sums = PartitionedConvolution::Sums;
    if (! fedInBlock && blocksToRing == 0)
        return;

    const auto& roomFilters = filters[(size_t) fedRoom];
    for (size_t i = 0; i < inputs.size(); ++i)
    {
        auto& input = inputs[i];
        const auto* filter = roomFilters.data() + i * 2 * (size_t) numPartitions;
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
