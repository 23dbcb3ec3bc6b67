// The ears' speakers of a room heard through a head: none plays louder than
// its onset level of one, whatever a file holds, and each room's walls dull
// what its speakers play exactly as the walls' low-pass would after them.
#include "space/PlacedNote.h"
#include "space/binaural/SpeakerFilters.h"
#include "space/room/RoomAcoustics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

using namespace testing_helpers;

namespace
{
    /** An impulse into one ear's feed of one speaker, in a room: both ears'
        output over the filters' length, block by block. */
    std::array<std::vector<float>, 2> impulseThrough (SpeakerFilters& speakers, int speaker, int ear, Room room, int numBlocks)
    {
        constexpr auto block = PartitionedConvolution::blockSize;
        std::vector<std::vector<float>> feeds (2 * EarSpeakers::count, std::vector<float> (block, 0.0f));
        std::vector<const float*> pointers;
        for (auto& f : feeds)
            pointers.push_back (f.data());

        std::array<std::vector<float>, 2> out;
        speakers.clear();
        for (int b = 0; b < numBlocks; ++b)
        {
            feeds[(size_t) (ear * EarSpeakers::count + speaker)][0] = b == 0 ? 1.0f : 0.0f;
            speakers.feed (pointers.data(), block, 0, room);

            PartitionedConvolution::Sums sums;
            sums.clear();
            speakers.filter (sums, 1.0f, 0.0f, true);
            float left[block], right[block];
            PartitionedConvolution::outputOf (sums[PartitionedConvolution::Sums::steady], left, right);
            out[0].insert (out[0].end(), left, left + block);
            out[1].insert (out[1].end(), right, right + block);
        }
        return out;
    }
}

TEST (SpeakerFilters, EachRoomsWallsDullWhatItsSpeakersPlay)
{
    for (const auto rate : { 44100.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        const auto head = loadDefaultHead (rate);
        ASSERT_NE (head, nullptr);
        SpeakerFilters speakers (*head);

        // As many blocks as the filters are long: nothing is cut off by the comparison.
        const auto numBlocks = (int) std::ceil (HrirSet::onsetSeconds * rate / PartitionedConvolution::blockSize - 0.05);
        for (const auto& [speaker, ear] : { std::pair { 0, 0 }, std::pair { 5, 1 } })
        {
            const auto dry = impulseThrough (speakers, speaker, ear, Room::dry, numBlocks);
            ASSERT_GT (*std::max_element (dry[(size_t) ear].begin(), dry[(size_t) ear].end()), 0.01f);

            for (const auto room : { Room::studio, Room::hall })
            {
                // The walls' low-pass, y[n] = y[n - 1] + c (x[n] - y[n - 1]), after the dry speakers.
                const auto c = 1.0 - std::exp (-2.0 * juce::MathConstants<double>::pi * RoomAcoustics::of (room).wallCutoff / rate);
                const auto heard = impulseThrough (speakers, speaker, ear, room, numBlocks);
                for (size_t e = 0; e < 2; ++e)
                {
                    double y = 0.0, worst = 0.0;
                    for (size_t n = 0; n < dry[e].size(); ++n)
                    {
                        y += c * ((double) dry[e][n] - y);
                        worst = std::max (worst, std::abs ((double) heard[e][n] - y));
                    }
                    EXPECT_LT (worst, 1.0e-5) << "speaker " << speaker << ", ear " << e << ", room " << (int) room;
                }
            }
        }
    }
}

TEST (SpeakerFilters, NoSpeakerIsLouderThanAnOnsetLevelOfOneWhateverTheFileHolds)
{
    // A reflection takes its level from its own direction and only the colour
    // from its speaker: a speaker's filter has at most the energy of an onset
    // at a level of one. The dummy head, and a file whose responses start
    // quietly and are ten times as loud just after their onset (divided by
    // that quiet level, what follows it would play 20 dB too loud).
    const auto late = makeSofaFile ("late", "0.1");
    for (const auto& file : { HrirSet::defaultFile(), late })
    {
        SCOPED_TRACE (file.getFileName());
        constexpr double rate = 44100.0;
        auto loaded = HrirSet::load (file, rate);
        ASSERT_TRUE (std::holds_alternative<std::unique_ptr<HrirSet>> (loaded));
        const auto& head = *std::get<std::unique_ptr<HrirSet>> (loaded);
        SpeakerFilters speakers (head);

        const auto numBlocks = (int) std::ceil ((double) head.getOnsetLength() / PartitionedConvolution::blockSize);
        for (int speaker = 0; speaker < EarSpeakers::count; ++speaker)
            for (int ear = 0; ear < 2; ++ear)
            {
                const auto out = impulseThrough (speakers, speaker, ear, Room::dry, numBlocks + 1);
                const auto energy = std::inner_product (out[(size_t) ear].begin(), out[(size_t) ear].end(), out[(size_t) ear].begin(), 0.0);
                EXPECT_LT (energy, 1.01 * head.getOnsetLength()) << "speaker " << speaker << ", ear " << ear;
            }
    }
    late.deleteFile();
}
