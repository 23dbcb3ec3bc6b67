#pragma once

#include "HrirSet.h"
#include "PartitionedConvolution.h"
#include "space/Room.h"
#include "space/room/EarSpeakers.h"

#include <array>
#include <vector>

/**
    The ears' speakers of a room's reflections (EarSpeakers) heard through
    a set of head responses: each speaker takes a feed for each ear,
    filtered by the onset of that ear's response for the speaker's
    direction (HrirSet::getOnsetLength), scaled to an onset level of one and
    dulled as each room's walls dull their reflections, mixed once when the
    set is made ready and fixed from then on. The feeds carry their own
    delays and levels (each reflection's, for its own direction), so the
    filters are the set's aligned responses and give only the colour of the
    speaker's direction. They are filtered in the voices' blocks, into the
    voices' sums, and only while they were fed or still ring.
*/
class SpeakerFilters
{
public:
    /** Not on the audio thread. */
    explicit SpeakerFilters (const HrirSet&);

    /** Audio thread: nothing fed, nothing ringing. */
    void clear() noexcept;

    /** Audio thread: each ear's feed of each speaker ([ear][speaker]) into
        the block being filled, from `startInBlock` on: the reflections of a
        room, which the block is filtered for (a room changes only once
        the one before has faded out). */
    void feed (const float* const* feeds, int numSamples, int startInBlock, Room) noexcept;

    /** Audio thread: the block as far as it is filled, filtered and added
        into the sums: into what plays steadily, or is faded in, or both
        (one gain each; nought leaves a sum untouched). A whole block moves
        the inputs on to the next. */
    void filter (PartitionedConvolution::Sums&, float steadyGain, float rampGain, bool wholeBlock) noexcept;

private:
    std::array<PartitionedConvolution::Input, EarSpeakers::count> inputs;
    std::array<std::vector<PartitionedConvolution::Spectrum>, 3> filters;   // [room][speaker][ear][partition]
    Room fedRoom = Room::dry;
    int numPartitions = 0;
    bool fedInBlock = false;                  // fed since the block before was filtered whole
    int blocksToRing = 0;                     // whole blocks the filters still sound after the last feed
};
