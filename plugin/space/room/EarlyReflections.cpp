#include "EarlyReflections.h"
#include "engine/ChunkLoops.h"
#include "space/DoubledRing.h"
#include "space/binaural/DirectionFilters.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

namespace
{
    constexpr int numSpeakers = VirtualSpeakers::count;

    // Room in each line beyond the longest reflection of any room, for an ear's delay.
    constexpr double earDelayRoomSeconds = 0.005;

    /** A gain over a run of samples: `start` before its first, moving by `step` each sample. */
    struct Glide
    {
        float start, step;
        float at (int k) const noexcept { return start + step * (float) (k + 1); }
    };

    /** A run read from a ring at a delay (samples, at least one) that moves
        over it from `from` to `to`, linearly between samples: the crossfade of
        the reads at the two delays. A reflection's delay moves a fraction of
        a sample in a chunk (a few samples on the fastest orbit in a hall),
        which the crossfade follows without the comb of reads far apart.
        `newest` is where the run's first sample was written. */
    struct DelayRead
    {
        DelayRead (const float* newest, float from, float to)
            : a (newest - (int) from), b (newest - (int) to),
              fractionA (from - (float) (int) from), fractionB (to - (float) (int) to) {}

        float at (int k, float towardsB) const noexcept
        {
            const auto before = a[k] + fractionA * (a[k - 1] - a[k]);
            const auto after = b[k] + fractionB * (b[k - 1] - b[k]);
            return before + towardsB * (after - before);
        }

        const float* a;
        const float* b;
        float fractionA, fractionB;
    };

    /** A reflection added into two speakers' buses with gliding gains, in one pass. */
    QELVANE_VECTOR_CLONES void readIntoTwo (DelayRead read, int numSamples, Glide g0, Glide g1, float* b0, float* b1) noexcept
    {
        const auto step = 1.0f / (float) numSamples;
        for (int k = 0; k < numSamples; ++k)
        {
            const auto reflected = read.at (k, step * (float) (k + 1));
            b0[k] += g0.at (k) * reflected;
            b1[k] += g1.at (k) * reflected;
        }
    }

    /** A reflection added into the three speakers around its direction, in one pass. */
    QELVANE_VECTOR_CLONES void readIntoThree (DelayRead read, int numSamples, Glide g0, Glide g1, Glide g2,
                                              float* b0, float* b1, float* b2) noexcept
    {
        const auto step = 1.0f / (float) numSamples;
        for (int k = 0; k < numSamples; ++k)
        {
            const auto reflected = read.at (k, step * (float) (k + 1));
            b0[k] += g0.at (k) * reflected;
            b1[k] += g1.at (k) * reflected;
            b2[k] += g2.at (k) * reflected;
        }
    }

    QELVANE_VECTOR_CLONES void readMoving (DelayRead read, int numSamples, float* out) noexcept
    {
        const auto step = 1.0f / (float) numSamples;
        for (int k = 0; k < numSamples; ++k)
            out[k] = read.at (k, step * (float) (k + 1));
    }

    /** out += in with a gliding gain. */
    QELVANE_VECTOR_CLONES void addGliding (const float* in, float* out, int numSamples, Glide gain) noexcept
    {
        for (int k = 0; k < numSamples; ++k)
            out[k] += gain.at (k) * in[k];
    }

    /** The buses through a one-pole low-pass each, side by side so that their recursions overlap. */
    void dull (float* const* buses, int numBuses, int numSamples, float coefficient, float* state) noexcept
    {
        for (int k = 0; k < numSamples; ++k)
            for (int b = 0; b < numBuses; ++b)
            {
                state[b] += coefficient * (buses[b][k] - state[b]);
                buses[b][k] = state[b];
            }
    }
}

int EarlyReflections::numBuses (Target t) noexcept
{
    switch (t)
    {
        case Target::mono:      return 1;
        case Target::stereo:    return 2;
        case Target::speakers:  return numSpeakers;
        case Target::ears:      return 2 * numSpeakers;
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
    ringSize = juce::nextPowerOfTwo ((int) std::ceil (maxDelay) + Chunk::maxSamples + 4);

    voices.resize ((size_t) numVoices);
    for (auto& v : voices)
    {
        v.ring.assign (2 * (size_t) ringSize, 0.0f);
        v.place.prepare (sampleRate);
    }

    room = nullptr;
    reset();
}

void EarlyReflections::setRoom (const RoomAcoustics& newRoom) noexcept
{
    room = newRoom.isRoom() ? &newRoom : nullptr;
    wallCoefficient = room != nullptr ? (float) (1.0 - std::exp (-2.0 * 3.14159265358979323846 * room->wallCutoff / sampleRate))
                                      : 1.0f;
    reset();
}

void EarlyReflections::reset() noexcept
{
    for (auto& v : voices)
    {
        std::fill (v.ring.begin(), v.ring.end(), 0.0f);
        v.known = v.heard = false;
        v.silentSamples = 0;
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
        v.known = false;
    dulled.fill (0.0f);
}

bool EarlyReflections::isRinging() const noexcept
{
    return std::any_of (voices.begin(), voices.end(), [] (const Voice& v) { return v.known; });
}

void EarlyReflections::addVoices (const OutputStage::VoiceChunk* chunks, int numChunks, int numSamples, Target t,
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
        addVoice (v, chunk.signal, chunk.placement.last, numSamples, head, buses);
        v.heard = true;
        v.silentSamples = 0;
    }
}

void EarlyReflections::finishChunk (int numSamples, Target t, const HrirSet* head, float* const* buses) noexcept
{
    startTarget (t);
    if (room == nullptr || (t == Target::ears && head == nullptr))
        return;

    alignas (Chunk::alignment) static constexpr float silence[Chunk::maxSamples] {};

    for (auto& v : voices)
    {
        if (v.known && ! v.heard)
        {
            addVoice (v, silence, v.place.getPlace(), numSamples, head, buses);
            v.silentSamples += numSamples;

            // Empty once the longest delay has passed since the last sound went in.
            if ((float) v.silentSamples > maxDelay + (float) Chunk::maxSamples)
            {
                v.known = false;
                std::fill (v.ring.begin(), v.ring.end(), 0.0f);
            }
        }

        v.heard = false;
    }

    dull (buses, numBuses (t), numSamples, wallCoefficient, dulled.data());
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
        std::array<float, numSpeakers> gains {};

        switch (target)
        {
            case Target::mono:
                gains[0] = image.gain;
                break;

            case Target::stereo:
            {
                const auto pan = std::clamp (image.direction.x, -1.0f, 1.0f);
                gains[0] = image.gain * std::sqrt ((1.0f - pan) * 0.5f);
                gains[1] = image.gain * std::sqrt ((1.0f + pan) * 0.5f);
                break;
            }

            case Target::speakers:
            case Target::ears:
            {
                const auto direction = headTurn.seenFromHead (image.direction);
                const auto panning = speakers.pan (direction, fresh ? 0 : r.speakerTriangle);
                r.speakerTriangle = panning.triangle;
                for (size_t i = 0; i < 3; ++i)
                    gains[(size_t) panning.speakers[i]] = image.gain * panning.gains[i];

                if (target == Target::ears)
                {
                    const auto bearing = DirectionFilters::bearingOf (*head, direction, fresh ? 0 : r.headTriangle);
                    r.headTriangle = bearing.weights.triangle;
                    delays = { delay + bearing.delays[0], delay + bearing.delays[1] };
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
        for (size_t b = 0; b < (size_t) std::min (numBuses (target), numSpeakers); ++b)
        {
            if (fresh || std::abs (r.gains[b]) < 1.0e-6f * image.gain)
                r.gains[b] = fresh ? gains[b] : 0.0f;
            r.gainSteps[b] = (gains[b] - r.gains[b]) * perSample;

            if (r.gains[b] != 0.0f || gains[b] != 0.0f)
                r.buses[(size_t) r.numBuses++] = (int) b;
        }
    }
}

void EarlyReflections::addVoice (Voice& v, const float* signal, const VoicePosition& at, int numSamples,
                                 const HrirSet* head, float* const* buses) noexcept
{
    DoubledRing::write (signal, numSamples, v.ring.data(), ringSize, v.written);
    const auto* newest = v.ring.data() + ringSize + v.written;
    v.written = (v.written + numSamples) & (ringSize - 1);

    const auto fresh = ! v.known;
    if (fresh)
        v.place.jumpTo (at);

    const auto heardAt = fresh ? at : v.place.follow (at, numSamples);
    if (fresh || v.segmentDone >= segmentSamples)
    {
        aimReflections (v, heardAt, head, fresh);
        v.segmentDone = 0;
    }

    // The glide to the segment's aim, then what is left of the chunk standing there.
    const auto gliding = std::min (numSamples, segmentSamples - v.segmentDone);
    readReflections (v, newest, 0, gliding, buses, true);
    if (gliding < numSamples)
        readReflections (v, newest, gliding, numSamples - gliding, buses, false);

    v.segmentDone += numSamples;
    v.known = true;
}

void EarlyReflections::readReflections (Voice& v, const float* newest, int offset, int numSamples,
                                        float* const* buses, bool gliding) noexcept
{
    // The run starts `offset` samples into the chunk, in the line and on the buses.
    newest += offset;

    const auto steps = gliding ? (float) numSamples : 0.0f;
    const auto glide = [&] (Reflection& r, size_t bus) { return Glide { r.gains[bus], gliding ? r.gainSteps[bus] : 0.0f }; };

    const auto readOf = [&] (Reflection& r, size_t ear)
    {
        auto& delay = r.delays[ear];
        const auto from = delay;
        delay += r.delaySteps[ear] * steps;
        return DelayRead { newest, from, delay };
    };

    if (target == Target::stereo || target == Target::mono)
    {
        // Mono's second bus is where its nought gains go: a scratch line.
        alignas (Chunk::alignment) float unused[Chunk::maxSamples];
        auto* right = target == Target::mono ? unused : buses[1] + offset;
        for (auto& r : v.reflections)
            readIntoTwo (readOf (r, 0), numSamples, glide (r, 0), glide (r, 1), buses[0] + offset, right);
    }
    else
    {
        const auto ears = target == Target::ears ? 2 : 1;
        for (auto& r : v.reflections)
            for (size_t ear = 0; ear < (size_t) ears; ++ear)
            {
                const auto read = readOf (r, ear);
                auto* const* earBuses = buses + ear * numSpeakers;
                const auto bus = [&] (int i) { return (size_t) r.buses[(size_t) i]; };

                if (r.numBuses == 3)
                {
                    readIntoThree (read, numSamples, glide (r, bus (0)), glide (r, bus (1)), glide (r, bus (2)),
                                   earBuses[bus (0)] + offset, earBuses[bus (1)] + offset, earBuses[bus (2)] + offset);
                    continue;
                }

                alignas (Chunk::alignment) float reflected[Chunk::maxSamples];
                readMoving (read, numSamples, reflected);
                for (int i = 0; i < r.numBuses; ++i)
                    addGliding (reflected, earBuses[bus (i)] + offset, numSamples, glide (r, bus (i)));
            }
    }

    if (gliding)
        for (auto& r : v.reflections)
            for (size_t b = 0; b < (size_t) std::min (numBuses (target), numSpeakers); ++b)
                r.gains[b] += r.gainSteps[b] * steps;
}
