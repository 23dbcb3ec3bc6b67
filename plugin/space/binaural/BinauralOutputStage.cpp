#include "BinauralOutputStage.h"
#include "DirectionFilters.h"
#include "FractionalDelayLine.h"
#include "PlayingSet.h"
#include "SplitFft.h"
#include "engine/ChunkLoops.h"
#include "space/DistanceGain.h"
#include "space/PlaceGlide.h"
#include "space/StereoOutputStage.h"

#include <algorithm>
#include <cmath>

namespace
{
    using PartitionedConvolution::Spectrum;
    using Sums = PartitionedConvolution::Sums;
    constexpr int block = PartitionedConvolution::blockSize;

    // The whole filter glides, old to new, over a block in which a corner's
    // weight has moved more than this since the block before (an orbit moves
    // a fraction of it); otherwise only the first partition glides.
    constexpr float largestSmoothWeightStep = 0.1f;

    // The first partition glides to each mix of it over this many blocks (11 ms
    // at 48 kHz); in the glide's second block, one later partition is mixed
    // anew, in turn. Filters that glide to where the voice is heading follow
    // a swept voice more closely than ones mixed every block for where it is,
    // and mixing, which reads the set's spectra from far in memory, is what
    // the stage spends most on.
    constexpr int blocksPerGlide = 4;

    // The most pieces of one block that one call brings (the renderer's
    // chunks of at most 64 samples, cut on the grid, make three at most).
    constexpr int maxSpans = 8;
}

/** The pieces of the block being filled that have not been played yet, and
    the sums they are played from: what plays through the block, and what is
    faded in over it (a glide's new filter less the old, a set taking over,
    less one being replaced). */
struct BinauralOutputStage::Pending
{
    struct Span
    {
        int start = 0, length = 0;
        std::array<float*, 2> channels {};
    };

    std::array<Span, maxSpans> spans;
    int numSpans = 0;
    Sums sums;

    // What voices that started afresh within the block brought before they did.
    Sums filteredEarly;

    bool reachesBlockEnd() const noexcept
    {
        return numSpans > 0 && spans[(size_t) numSpans - 1].start + spans[(size_t) numSpans - 1].length == block;
    }
};

namespace
{
    using Voice = BinauralOutputStage::Loaded::Voice;
    using namespace PartitionedConvolution;
    using namespace DirectionFilters;

    /** The voice's sound weighted by its depth, as stereo weights it. */
    QELVANE_VECTOR_CLONES void weighByDepth (const float* in, const float* z, int count, float* out) noexcept
    {
        for (int i = 0; i < count; ++i)
            out[i] = in[i] * DistanceGain::at (z[i]);
    }

    /** A voice's chunk as it comes: a voice starting afresh is cleared and its
        filter made whole for where it is; otherwise it is heard from a place
        that follows where it is, gliding over any jump. Its sound goes into
        its delay line, and each ear's input is read from there, at the ear's
        delay, into the block being filled. A delay that moved since the chunk
        before is crossfaded from the old one, which for the small steps of an
        orbit (a fifth of a sample) differs from a sweep by about -54 dB at 5 kHz. */
    void arrive (BinauralOutputStage::Loaded& loaded, const OutputStage::VoiceChunk& chunk, int numSamples,
                 int startInBlock) noexcept
    {
        const auto& set = *loaded.set;
        auto& v = loaded.voices[(size_t) chunk.voiceIndex];
        const auto fresh = ! v.known || chunk.startsNote;

        if (fresh)
        {
            // A new note owes nothing to the note before; its blocks keep the stream's grid.
            v.input.clear();
            v.line.clear();
            std::fill (v.change.begin(), v.change.end(), Spectrum {});
            v.nextToMix = std::min (1, loaded.numPartitions - 1);
            v.glideBlocksLeft = chunk.voiceIndex % blocksPerGlide;   // voices take turns at mixing
            v.changePlanned = false;
            v.place.jumpTo (chunk.placement.last);
        }

        const auto heardAt = fresh ? v.place.getPlace() : v.place.follow (chunk.placement.last, numSamples);
        const auto bearing = bearingOf (set, heardAt, fresh ? 0 : v.weights.triangle);

        if (fresh)
        {
            v.delays = bearing.delays;
            mixAll (set, bearing.weights, bearing.share, v.filter.data());
            v.filterWeights = bearing.weights;
            v.filterShare = bearing.share;
            v.newInBlock = true;
            v.blockDirection = bearing.direction;
            v.blockStep = {};
        }

        alignas (Chunk::alignment) float weighted[Chunk::maxSamples];
        weighByDepth (chunk.signal, chunk.placement.z, numSamples, weighted);
        v.line.write (weighted, numSamples);

        for (int ear = 0; ear < 2; ++ear)
        {
            auto* input = v.input.blockBeingFilled (ear) + startInBlock;
            const auto from = v.delays[(size_t) ear], to = bearing.delays[(size_t) ear];
            if (from == to)
                v.line.read (to, input, numSamples);
            else
                v.line.readGliding (from, to, input, numSamples);
        }

        v.weights = bearing.weights;
        v.share = bearing.share;
        v.delays = bearing.delays;
        v.direction = bearing.direction;
        v.known = true;
        v.inBlock = true;
    }

    /** What a playing voice's filter becomes over the block. The first
        partition glides, over blocksPerGlide blocks, to the mix for where the
        voice will be at the glide's end; in the glide's second block, one of
        the later partitions is mixed anew for where the voice will be halfway
        through the blocks that partition plays in. Where the voice goes is
        where its move over the block before takes it, unless it moved further
        than an orbit can. When the voice has strayed far from where the
        filter is heading, the whole filter glides to where it is over this
        one block. */
    void planChange (const HrirSet& set, Voice& v, int partitions) noexcept
    {
        v.jumped = weightChange (v.filterWeights, v.filterShare, v.weights, v.share) > largestSmoothWeightStep;
        v.changedLater = 0;
        const HrirSet::Direction before { v.direction.x - v.blockStep.x, v.direction.y - v.blockStep.y, v.direction.z - v.blockStep.z };

        if (v.jumped)
        {
            mixAll (set, v.weights, v.share, v.change.data(), v.filter.data());
            v.filterWeights = v.weights;
            v.filterShare = v.share;
            v.glideBlocksLeft = 0;
        }
        else if (v.glideBlocksLeft == 0)
        {
            const auto ahead = weightsAhead (set, v.direction, before, v.weights, (float) (blocksPerGlide - 1));
            mixPartition (set, ahead, v.share, 0, v.change.data(), v.filter.data(), 1.0f / (float) blocksPerGlide);
            v.filterWeights = ahead;
            v.filterShare = v.share;
            v.glideBlocksLeft = blocksPerGlide;
        }
        else if (partitions > 1 && v.glideBlocksLeft == blocksPerGlide - 1)
        {
            const auto ahead = weightsAhead (set, v.direction, before, v.weights, 0.5f * (float) (blocksPerGlide * (partitions - 1)));
            v.changedLater = v.nextToMix;
            mixPartition (set, ahead, v.share, v.changedLater, v.change.data(), v.filter.data());
        }

        v.changePlanned = true;
    }

    using Role = BinauralOutputStage::Role;

    /** One voice's block, as far as it is filled, through its set: its spectra
        times its filter, and times the filter's change faded in over the block,
        added to the sums. With the block whole, the filter becomes what it
        changed to, and the block becomes the block before. */
    void filterVoice (BinauralOutputStage::Loaded& loaded, Voice& v, Role role, bool wholeBlock, Sums& sums) noexcept
    {
        const auto& set = *loaded.set;
        const auto partitions = loaded.numPartitions;
        const auto changing = role == Role::playing && ! v.newInBlock;

        v.input.transform();

        const auto* filter = v.filter.data();

        if (role == Role::fadingOut)
        {
            multiplyAccumulate (v.input, filter, partitions, 1.0f, sums[Sums::steady]);
            multiplyAccumulate (v.input, filter, partitions, -1.0f, sums[Sums::ramp]);
        }
        else if (! changing)
        {
            // Fading in as a set takes over, or a note started afresh within the block.
            multiplyAccumulate (v.input, filter, partitions, 1.0f, sums[role == Role::fadingIn ? Sums::ramp : Sums::steady]);
        }
        else
        {
            if (! v.changePlanned)
                planChange (set, v, partitions);

            if (v.jumped)
            {
                multiplyAccumulate (v.input, filter, partitions, 1.0f, sums[Sums::steady]);
                multiplyAccumulate (v.input, v.change.data(), partitions, 1.0f, sums[Sums::ramp]);
            }
            else
            {
                multiplyAccumulate (v.input, filter, partitions, 1.0f, sums[Sums::steady],
                                    v.change.data(), v.changedLater, sums[Sums::ramp]);
            }
        }

        v.inBlock = false;

        if (! wholeBlock)
            return;

        if (changing)
        {
            for (int p = 0; p < partitions; ++p)
                if (v.jumped || (p == 0 && v.glideBlocksLeft > 0) || p == v.changedLater)
                    addPartition (v.change.data(), v.filter.data(), partitions, p);

            if (v.changedLater > 0)
                v.nextToMix = v.nextToMix + 1 < partitions ? v.nextToMix + 1 : 1;

            if (v.glideBlocksLeft > 0)
                --v.glideBlocksLeft;
        }

        v.blockStep = { v.direction.x - v.blockDirection.x, v.direction.y - v.blockDirection.y, v.direction.z - v.blockDirection.z };
        v.blockDirection = v.direction;
        v.changePlanned = false;
        v.newInBlock = false;

        v.input.startNextBlock();
    }
}

//==============================================================================
BinauralOutputStage::BinauralOutputStage() : pending (std::make_unique<Pending>()) {}

BinauralOutputStage::~BinauralOutputStage()
{
    delete current;
    delete outgoing;
    delete offered.exchange (nullptr);
    freeRetiredSets();
}

void BinauralOutputStage::prepare (double newSampleRate, int newNumVoices)
{
    // Nothing renders now. A set made for another rate cannot play at this one;
    // one for this rate gets room for every voice. A set offered meanwhile waits.
    const std::lock_guard<std::mutex> scope (offering);
    freeRetiredSets();
    delete outgoing;
    outgoing = nullptr;

    if (auto* waiting = offered.exchange (nullptr))
    {
        delete current;
        current = waiting;
    }

    std::unique_ptr<HrirSet> keep;
    if (current != nullptr && current->set->getSampleRate() == newSampleRate)
        keep = std::move (current->set);

    delete current;
    current = keep != nullptr ? new Loaded (std::move (keep), newNumVoices) : nullptr;
    holdsSet = current != nullptr;
    sampleRate = newSampleRate;
    numVoices = newNumVoices;
    fadingOut = fadingFromStereo = playedInStereo = false;
    pending->numSpans = 0;
    pending->filteredEarly.clear();
    SplitFft::get(); // the plan is made here, not on the audio thread
}

void BinauralOutputStage::offer (std::unique_ptr<HrirSet> set)
{
    const std::lock_guard<std::mutex> scope (offering);
    freeRetiredSets();

    if (set == nullptr || set->getSampleRate() != sampleRate)
        return;

    // One not yet taken is replaced; the audio thread never saw it.
    delete offered.exchange (new Loaded (std::move (set), numVoices));
    holdsSet = true;
}

void BinauralOutputStage::freeRetiredSets()
{
    for (auto& slot : retired)
        delete slot.exchange (nullptr);
}

bool BinauralOutputStage::retire (Loaded* loaded) noexcept
{
    for (auto& slot : retired)
    {
        Loaded* expected = nullptr;
        if (slot.compare_exchange_strong (expected, loaded))
            return true;
    }

    return false;
}

void BinauralOutputStage::takeOverIfOffered() noexcept
{
    // The crossfade of the block before is over; the set it faded out is freed
    // elsewhere, once there is room to hand it over.
    fadingOut = fadingFromStereo = false;

    if (outgoing != nullptr && retire (outgoing))
        outgoing = nullptr;

    if (outgoing != nullptr || offered.load (std::memory_order_acquire) == nullptr)
        return;

    // Took over here, freed elsewhere: what is replaced is crossfaded for one block, then retired.
    auto* next = offered.exchange (nullptr, std::memory_order_acq_rel);
    outgoing = current;
    fadingOut = current != nullptr;
    fadingFromStereo = current == nullptr && playedInStereo;
    current = next;
}

void BinauralOutputStage::reset() noexcept
{
    // The renderer flushes before each of its calls returns: nothing waits to be played.
    jassert (pending->numSpans == 0);
    pending->numSpans = 0;
    pending->filteredEarly.clear();

    for (auto* loaded : { current, outgoing })
        if (loaded != nullptr)
        {
            for (auto& v : loaded->voices)
                v.known = v.inBlock = false;

            loaded->speakers.clear();
        }
}

Role BinauralOutputStage::roleOf (const Loaded* loaded) const noexcept
{
    return loaded != current ? Role::fadingOut
         : fadingOut || fadingFromStereo ? Role::fadingIn : Role::playing;
}

void BinauralOutputStage::flush() noexcept
{
    if (pending->numSpans > 0)
        filterBlock (pending->reachesBlockEnd());
}

void BinauralOutputStage::filterBlock (bool wholeBlock) noexcept
{
    auto& sums = pending->sums;
    sums.clear();

    auto& early = pending->filteredEarly;
    for (const auto kind : { Sums::steady, Sums::ramp })
        if (early.used[kind])
            for (int ear = 0; ear < 2; ++ear)
                sums[kind][ear] = early.ears[kind][ear];

    early.clear();

    for (auto* loaded : { fadingOut ? outgoing : nullptr, current })
        if (loaded != nullptr)
        {
            for (auto& v : loaded->voices)
                if (v.inBlock)
                    filterVoice (*loaded, v, roleOf (loaded), wholeBlock, sums);

            // Faded out, faded in or played as the voices of the same set are.
            const auto role = roleOf (loaded);
            loaded->speakers.filter (sums, role == Role::fadingIn ? 0.0f : 1.0f,
                                     role == Role::playing ? 0.0f : role == Role::fadingIn ? 1.0f : -1.0f, wholeBlock);
        }

    alignas (SplitFft::alignment) float ears[Sums::numKinds][2][block];
    const float* steady[2] {}, *ramp[2] {};
    if (sums.used[Sums::steady])
    {
        outputOf (sums.ears[Sums::steady], ears[Sums::steady][0], ears[Sums::steady][1]);
        steady[0] = ears[Sums::steady][0];
        steady[1] = ears[Sums::steady][1];
    }

    if (sums.used[Sums::ramp])
    {
        outputOf (sums.ears[Sums::ramp], ears[Sums::ramp][0], ears[Sums::ramp][1]);
        ramp[0] = ears[Sums::ramp][0];
        ramp[1] = ears[Sums::ramp][1];
    }

    for (int s = 0; s < pending->numSpans; ++s)
    {
        const auto& span = pending->spans[(size_t) s];
        addSpan (steady, ramp, span.start, span.length, span.channels.data());
    }

    pending->numSpans = 0;
}

void BinauralOutputStage::addVoices (const VoiceChunk* chunks, int numChunks, int numSamples, juce::int64 streamPosition,
                                     float* const* channels, int numChannels) noexcept
{
    const auto startInBlock = (int) (streamPosition % block);

    if (numChannels < 2)
    {
        flush();
        for (int v = 0; v < numChunks; ++v)
            StereoOutputStage::addVoice (chunks[v].signal, chunks[v].placement, numSamples, channels, numChannels);
        return;
    }

    if (startInBlock + numSamples <= block)
    {
        addVoicesWithinBlock (chunks, numChunks, numSamples, startInBlock, channels);
        return;
    }

    // The renderer cuts its chunks on the grid; should a chunk cross it all
    // the same, it is played in two pieces.
    jassertfalse;
    std::array<VoiceChunk, 64> pieces;
    for (int first = 0; first < numChunks; first += (int) pieces.size())
    {
        const auto count = std::min (numChunks - first, (int) pieces.size());

        for (int done = 0, length = block - startInBlock; done < numSamples; done += length, length = std::min (block, numSamples - done))
        {
            for (int v = 0; v < count; ++v)
            {
                pieces[(size_t) v] = chunks[first + v];
                auto& piece = pieces[(size_t) v];
                piece.signal += done;
                if (piece.placement.x != nullptr) piece.placement.x += done;
                if (piece.placement.z != nullptr) piece.placement.z += done;
                piece.startsNote = piece.startsNote && done == 0;
            }

            float* const shifted[] = { channels[0] + done, channels[1] + done };
            addVoicesWithinBlock (pieces.data(), count, length, (int) ((streamPosition + done) % block), shifted);
        }
    }
}

void BinauralOutputStage::addVoicesWithinBlock (const VoiceChunk* chunks, int numChunks, int numSamples, int startInBlock,
                                                float* const* channels) noexcept
{
    auto& p = *pending;

    // Further voices of the chunk before come in calls of their own; a chunk of its own starts a piece.
    const auto newPiece = p.numSpans == 0 || p.spans[(size_t) p.numSpans - 1].start != startInBlock;

    if (newPiece)
    {
        // A block begins: the one before is played whole, and a set offered meanwhile takes over.
        if (startInBlock == 0)
        {
            flush();
            takeOverIfOffered();
        }
        else if (p.numSpans == maxSpans)
        {
            flush();
        }
    }

    // Until a set has arrived, voices are placed as stereo places them.
    if (current == nullptr)
    {
        playedInStereo = numChunks > 0;
        for (int v = 0; v < numChunks; ++v)
            StereoOutputStage::addVoice (chunks[v].signal, chunks[v].placement, numSamples, channels, 2);
        return;
    }

    auto belongs = [this] (const VoiceChunk& c)
    {
        for (const auto* loaded : { current, fadingOut ? outgoing : nullptr })
            if (loaded != nullptr && ! juce::isPositiveAndBelow (c.voiceIndex, (int) loaded->voices.size()))
                return false;
        return true;
    };

    // A voice starting afresh clears what it holds of this block: what it brought
    // before in the block is filtered first, to be played with the block.
    for (int v = 0; v < numChunks; ++v)
        if (belongs (chunks[v]) && chunks[v].startsNote)
            for (auto* loaded : { fadingOut ? outgoing : nullptr, current })
                if (loaded != nullptr && loaded->voices[(size_t) chunks[v].voiceIndex].inBlock)
                    filterVoice (*loaded, loaded->voices[(size_t) chunks[v].voiceIndex], roleOf (loaded), false, p.filteredEarly);

    if (p.numSpans == 0 || p.spans[(size_t) p.numSpans - 1].start != startInBlock)
        p.spans[(size_t) p.numSpans++] = { startInBlock, numSamples, { channels[0], channels[1] } };

    if (fadingFromStereo)
    {
        // The stereo placement fades out over the block while the set fades in.
        alignas (Chunk::alignment) float faded[Chunk::maxSamples];
        for (int v = 0; v < numChunks; ++v)
        {
            for (int i = 0; i < numSamples; ++i)
                faded[i] = chunks[v].signal[i] * (1.0f - (float) (startInBlock + i + 1) / (float) block);
            StereoOutputStage::addVoice (faded, chunks[v].placement, numSamples, channels, 2);
        }
    }

    for (int v = 0; v < numChunks; ++v)
    {
        if (! belongs (chunks[v]))
            continue;

        if (fadingOut)
            arrive (*outgoing, chunks[v], numSamples, startInBlock);

        arrive (*current, chunks[v], numSamples, startInBlock);
    }
}

const HrirSet* BinauralOutputStage::getPlayingSet() const noexcept
{
    return current != nullptr ? current->set.get() : nullptr;
}

void BinauralOutputStage::addSpeakerFeeds (const float* const* feeds, int numSamples, juce::int64 streamPosition, Room room) noexcept
{
    // The chunk's voices have opened its piece of the block (with or without sound).
    const auto startInBlock = (int) (streamPosition % block);
    jassert (startInBlock + numSamples <= block);
    if (current == nullptr || startInBlock + numSamples > block)
        return;

    for (auto* loaded : { fadingOut ? outgoing : nullptr, current })
    {
        if (loaded == nullptr)
            continue;

        loaded->speakers.feed (feeds, numSamples, startInBlock, room);
    }
}
