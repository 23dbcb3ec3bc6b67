#include "EarlyReflections.h"
#include "ReflectionReads.h"
#include "engine/ChunkLoops.h"
#include "space/GuardedRing.h"
#include "space/binaural/DirectionFilters.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

namespace
{
    constexpr int numSpeakers = VirtualSpeakers::count;
    constexpr int feedsPerEar = EarSpeakers::count;

    // Room in each line beyond the longest reflection of any room, for an ear's delay.
    constexpr double earDelayRoomSeconds = 0.005;
}

using namespace ReflectionReads;

static_assert (EarlyReflections::maxWindow == HrirSet::blockSize, "the ears' window is the binaural stage's block");
static_assert (EarlyReflections::maxWindow <= ReflectionReads::longestRun, "a window is read in one run");

int EarlyReflections::windowFor (Target t) noexcept
{
    return t == Target::ears || t == Target::speakers ? maxWindow : Chunk::maxSamples;
}

int EarlyReflections::numBuses (Target t) noexcept
{
    switch (t)
    {
        case Target::mono:      return 1;
        case Target::stereo:    return 2;
        case Target::speakers:  return numSpeakers;
        case Target::ears:      return 2 * feedsPerEar;
    }
    return 0;
}

void EarlyReflections::prepare (double newSampleRate, int numVoices)
{
    sampleRate = newSampleRate;
    segmentSamples = std::max (1, (int) std::lround (segmentSeconds * sampleRate));

    auto longest = 0.0f;
    for (const auto r : { Room::studio, Room::hall })
        longest = std::max (longest, RoomAcoustics::of (r).longestReflectionDelay());

    maxDelay = (float) ((longest + earDelayRoomSeconds) * sampleRate);
    ringSize = juce::nextPowerOfTwo ((int) std::ceil (maxDelay) + maxWindow + 4);

    voices.resize ((size_t) numVoices);
    for (auto& v : voices)
    {
        v.ring.assign ((size_t) GuardedRing::storageFor (ringSize), 0.0f);
        v.place.prepare (sampleRate);
    }

    room = nullptr;
    reset();
}

void EarlyReflections::setRoom (const RoomAcoustics& newRoom) noexcept
{
    room = newRoom.isRoom() ? &newRoom : nullptr;
    if (room != nullptr)
        wallLoss.setLowPass (room->wallCutoff, sampleRate);
    reset();
}

void EarlyReflections::reset() noexcept
{
    for (auto& v : voices)
    {
        std::fill (v.ring.begin(), v.ring.end(), 0.0f);
        v.known = v.heard = false;
        v.silentSamples = v.unread = 0;
    }
    dulled.fill (0.0f);
}

void EarlyReflections::startTarget (Target t) noexcept
{
    if (t == target)
        return;

    // What was kept for one kind of bus means nothing for another.
    target = t;
    for (auto& v : voices)
    {
        v.known = false;
        v.unread = 0;
    }
    dulled.fill (0.0f);
}

bool EarlyReflections::isRinging() const noexcept
{
    return std::any_of (voices.begin(), voices.end(), [] (const Voice& v) { return v.known; });
}

void EarlyReflections::addVoices (const OutputStage::VoiceChunk* chunks, int numChunks, int numSamples, int offset, Target t,
                                  const HrirSet* head, float* const* buses) noexcept
{
    startTarget (t);
    if (room == nullptr || (t == Target::ears && head == nullptr))
        return;

    for (int c = 0; c < numChunks; ++c)
    {
        const auto& chunk = chunks[c];
        if (! juce::isPositiveAndBelow (chunk.voiceIndex, (int) voices.size()))
            continue;

        auto& v = voices[(size_t) chunk.voiceIndex];
        addVoice (v, chunk.signal, chunk.placement.last, numSamples, offset, head, buses);
        v.heard = true;
        v.silentSamples = 0;
    }
}

void EarlyReflections::finishChunk (int numSamples, int offset, Target t, const HrirSet* head, float* const* buses) noexcept
{
    startTarget (t);
    if (room == nullptr || (t == Target::ears && head == nullptr))
        return;

    alignas (Chunk::alignment) static constexpr float silence[Chunk::maxSamples] {};

    for (auto& v : voices)
    {
        if (v.known && ! v.heard)
        {
            addVoice (v, silence, v.place.getPlace(), numSamples, offset, head, buses);
            v.silentSamples += numSamples;

            // Empty once the longest delay has passed since the last sound
            // went in, for every sample still to be read: what is left
            // unread would read nothing but silence.
            if ((float) v.silentSamples > maxDelay + (float) (maxWindow + 1))
            {
                v.known = false;
                v.unread = 0;
                std::fill (v.ring.begin(), v.ring.end(), 0.0f);
            }
        }

        v.heard = false;
    }
}

void EarlyReflections::finishWindow (int numSamples, Target t, float* const* buses) noexcept
{
    if (room == nullptr || t != target)
        return;

    // Every voice still known was written in each chunk since it was last read.
    for (auto& v : voices)
        if (v.known)
            readUnread (v, v.written, numSamples, buses);

    // The ears' feeds are dulled by the virtual speakers' filters, into which the walls are folded.
    if (t == Target::ears)
        return;

    std::array<const UnrolledOnePole*, maxBuses> losses;
    losses.fill (&wallLoss);
    UnrolledOnePole::process (losses.data(), buses, buses, numBuses (t), numSamples, dulled.data());
}

void EarlyReflections::aimReflections (Voice& v, const VoicePosition& heardAt, const HrirSet* head, bool fresh) noexcept
{
    const auto images = room->reflectionsOf (heardAt);
    const auto perSample = fresh ? 0.0f : 1.0f / (float) segmentSamples;

    for (size_t w = 0; w < (size_t) numWalls; ++w)
    {
        const auto& image = images[w];
        auto& r = v.reflections[w];

        const auto delay = image.delaySeconds * (float) sampleRate;
        std::array<float, 2> delays { delay, delay };
        std::array<std::array<float, numSpeakers>, 2> gains {};
        auto ears = 1;

        switch (target)
        {
            case Target::mono:
                gains[0][0] = image.gain;
                break;

            case Target::stereo:
            {
                const auto pan = std::clamp (image.direction.x, -1.0f, 1.0f);
                gains[0][0] = image.gain * std::sqrt ((1.0f - pan) * 0.5f);
                gains[0][1] = image.gain * std::sqrt ((1.0f + pan) * 0.5f);
                break;
            }

            case Target::speakers:
            {
                const auto panning = speakers.pan (headTurn.seenFromHead (image.direction), fresh ? 0 : r.speakerTriangle);
                r.speakerTriangle = panning.triangle;
                for (size_t i = 0; i < 3; ++i)
                    gains[0][(size_t) panning.speakers[i]] = image.gain * panning.gains[i];
                break;
            }

            case Target::ears:
            {
                // Each ear hears the reflection when and as loud as the head
                // does from its direction, coloured as from the nearest
                // speaker (whose filters are at an onset level of one): as
                // near its own colour as the three speakers around it mixed,
                // each ear's level right where that mix's was not, and on one
                // feed for each ear instead of three.
                ears = 2;
                const auto direction = headTurn.seenFromHead (image.direction);
                const auto bearing = DirectionFilters::bearingOf (*head, direction, fresh ? 0 : r.headTriangle);
                r.headTriangle = bearing.weights.triangle;
                const auto speaker = (size_t) EarSpeakers::nearest (direction);
                for (size_t ear = 0; ear < 2; ++ear)
                {
                    delays[ear] = delay + bearing.delays[ear];
                    gains[ear][speaker] = image.gain * bearing.levels[ear];
                }
                break;
            }
        }

        for (size_t ear = 0; ear < 2; ++ear)
        {
            const auto to = std::clamp (delays[ear], 1.0f, maxDelay);
            if (fresh)
                r.delays[ear] = to;
            r.delaySteps[ear] = (to - r.delays[ear]) * perSample;
        }

        // The buses it is on or goes to; the rest stay nought. What the segment
        // before faded out is nought (rounding aside).
        r.numBuses = 0;
        for (size_t b = 0; b < (size_t) (numBuses (target) / ears); ++b)
        {
            auto on = false;
            for (size_t ear = 0; ear < (size_t) ears; ++ear)
            {
                auto& gain = r.gains[ear][b];
                if (fresh || std::abs (gain) < 1.0e-6f * image.gain)
                    gain = fresh ? gains[ear][b] : 0.0f;
                r.gainSteps[ear][b] = (gains[ear][b] - gain) * perSample;
                on = on || gain != 0.0f || gains[ear][b] != 0.0f;
            }

            if (on && r.numBuses < (int) r.buses.size())
                r.buses[(size_t) r.numBuses++] = (int) b;
        }
    }
}

void EarlyReflections::addVoice (Voice& v, const float* signal, const VoicePosition& at, int numSamples, int offset,
                                 const HrirSet* head, float* const* buses) noexcept
{
    GuardedRing::write (signal, numSamples, v.ring.data(), ringSize, v.written);
    const auto start = v.written;
    v.written = (v.written + numSamples) & (ringSize - 1);

    const auto fresh = ! v.known;
    if (fresh)
        v.place.jumpTo (at);

    const auto heardAt = fresh ? at : v.place.follow (at, numSamples);
    if (fresh || v.segmentDone >= segmentSamples)
    {
        // What was read towards the aim before is read before the reflections are aimed anew.
        readUnread (v, start, offset, buses);
        aimReflections (v, heardAt, head, fresh);
        v.segmentDone = 0;
        v.glideLeft = segmentSamples;
    }

    v.unread += numSamples;
    v.segmentDone += numSamples;
    v.known = true;
}

void EarlyReflections::readUnread (Voice& v, int ringEnd, int busEnd, float* const* buses) noexcept
{
    if (v.unread <= 0)
        return;

    // The glide to the segment's aim, then what is left standing there.
    const auto ringStart = ringEnd - v.unread, busStart = busEnd - v.unread;
    const auto gliding = std::clamp (v.glideLeft, 0, v.unread);
    if (gliding > 0)
        readReflections (v, ringStart, busStart, gliding, buses, true);
    if (gliding < v.unread)
        readReflections (v, ringStart + gliding, busStart + gliding, v.unread - gliding, buses, false);

    v.glideLeft -= gliding;
    v.unread = 0;
}

void EarlyReflections::readReflections (Voice& v, int ringStart, int busOffset, int numSamples,
                                        float* const* buses, bool gliding) noexcept
{
    const RunInRing line { v.ring.data(), ringSize, ringStart };

    const auto steps = gliding ? (float) numSamples : 0.0f;
    // A gain's glide over the run, and the gain moved on to the run's end
    // (each is read once a run; the buses a reflection is not on stay nought).
    const auto glide = [&] (Reflection& r, size_t ear, size_t bus)
    {
        auto& gain = r.gains[ear][bus];
        const Glide g { gain, gliding ? r.gainSteps[ear][bus] : 0.0f };
        gain += g.step * steps;
        return g;
    };

    const auto readOf = [&] (Reflection& r, size_t ear)
    {
        auto& delay = r.delays[ear];
        const auto from = delay;
        delay += r.delaySteps[ear] * steps;
        return DelayRead { v.ring.data(), ringSize, ringStart, from, delay };
    };

    const auto moveOf = [&] (Reflection& r, size_t ear)
    {
        auto& delay = r.delays[ear];
        const DelayMove move { delay, gliding ? r.delaySteps[ear] : 0.0f };
        delay = move.at (numSamples - 1);
        return move;
    };

    if (target == Target::stereo || target == Target::mono)
    {
        // Mono's second bus is where its nought gains go: a scratch line.
        alignas (Chunk::alignment) float unused[maxWindow];
        auto* right = target == Target::mono ? unused : buses[1] + busOffset;
        // Those read straight at the front, the crossfaded at the back
        // (without branches: which are straight is as good as random).
        WallsOnTwo walls;
        size_t front = 0, back = numWalls;
        for (auto& r : v.reflections)
        {
            const auto read = readOf (r, 0);
            const auto straight = (size_t) read.isStraight();
            back -= 1 - straight;
            const auto w = straight * front + (1 - straight) * back;
            front += straight;

            const auto leftGain = glide (r, 0, 0), rightGain = glide (r, 0, 1);
            walls.a[w] = read.a;
            walls.b[w] = read.b;
            walls.fractionA[w] = read.fractionA;
            walls.fractionB[w] = read.fractionB;
            walls.leftStart[w] = leftGain.start;
            walls.leftStep[w] = leftGain.step;
            walls.rightStart[w] = rightGain.start;
            walls.rightStep[w] = rightGain.step;
        }
        readWallsIntoTwo (walls, (int) front, numSamples, buses[0] + busOffset, right);
    }
    else
    {
        const auto ears = target == Target::ears ? 2 : 1;
        std::array<SpeakerReflection, numWalls> walls;
        int numOnMore = 0;

        // For the ears, those on one speaker (nearly all) or on two (moving
        // from one to the next) whose delays cross at most a few whole
        // samples over the run go into a lean list, read once for each
        // speaker they are on; for ambisonics, those on three speakers are
        // read so in one pass onto all three. The rest (a reflection moving
        // from three speakers to three others, or thrown across many
        // samples) are read piece by piece.
        std::array<EarsReflection, 2 * numWalls> lean;
        int numLean = 0;

        for (auto& r : v.reflections)
        {
            // Each ear's delay over the run, and the whole samples it crosses.
            const auto from = r.delays;
            auto to = from;
            std::array<int, 2> past {};
            auto crossings = 0;
            for (size_t ear = 0; ear < (size_t) ears; ++ear)
            {
                to[ear] = gliding ? from[ear] + r.delaySteps[ear] * (float) numSamples : from[ear];
                past[ear] = (int) std::max (from[ear], to[ear]);
                crossings = std::max (crossings, past[ear] - (int) std::min (from[ear], to[ear]));
            }
            const auto runOf = [&] (size_t ear) { return GuardedRing::runAt (v.ring.data(), ringSize, ringStart - past[ear]); };

            if (ears == 2 && r.numBuses <= 2 && crossings <= mostCrossed)
            {
                r.delays = to;
                for (size_t i = 0; i < (size_t) r.numBuses; ++i)
                {
                    const auto b = (size_t) r.buses[i];
                    auto& e = lean[(size_t) numLean++];
                    for (size_t ear = 0; ear < 2; ++ear)
                    {
                        auto& read = ear == 0 ? e.left : e.right;
                        read.run = runOf (ear);
                        read.fractionFrom = from[ear] - (float) past[ear];
                        read.fractionTo = to[ear] - (float) past[ear];
                        read.gain = glide (r, ear, b);
                        read.feed = buses[ear * feedsPerEar + b] + busOffset;
                    }
                    e.crossings = crossings;
                }
                continue;
            }

            auto& wall = walls[(size_t) numOnMore++];
            wall.numBuses = r.numBuses;
            wall.crossings = crossings;
            if (SpeakerReflection::readsAcross (ears, r.numBuses, crossings))
            {
                r.delays[0] = to[0];
                wall.read = DelayRead::straight (runOf (0), from[0] - (float) past[0], to[0] - (float) past[0]);
            }
            else
            {
                for (size_t ear = 0; ear < (size_t) ears; ++ear)
                    wall.moves[ear] = moveOf (r, ear);
            }

            for (size_t ear = 0; ear < (size_t) ears; ++ear)
                for (size_t i = 0; i < (size_t) r.numBuses; ++i)
                {
                    const auto b = (size_t) r.buses[i];
                    wall.buses[6 * ear + i] = buses[ear * feedsPerEar + b] + busOffset;
                    wall.gains[6 * ear + i] = glide (r, ear, b);
                }
        }
        if (numLean > 0)
            readWallsIntoEars (lean.data(), numLean, numSamples);
        if (numOnMore > 0)
            readWallsOnSpeakers (line, walls.data(), numOnMore, ears, numSamples);
    }
}
