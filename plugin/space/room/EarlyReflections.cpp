#include "EarlyReflections.h"
#include "engine/ChunkLoops.h"
#include "space/GuardedRing.h"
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
    };

    /** A run read from a ring at a delay (samples, at least one) that moves
        over it from `from` to `to`, linearly between samples: the crossfade of
        the reads at the two delays. A reflection's delay moves a fraction of
        a sample in a chunk (a few samples on the fastest orbit in a hall),
        which the crossfade follows without the comb of reads far apart.
        `start` is where the run's first sample was written in the ring. */
    struct DelayRead
    {
        DelayRead() = default;   // left unset: every read is set before its run
        DelayRead (const float* ring, int ringSize, int start, float from, float to)
            : a (GuardedRing::runAt (ring, ringSize, start - (int) from)),
              b (GuardedRing::runAt (ring, ringSize, start - (int) to)),
              fractionA (from - (float) (int) from), fractionB (to - (float) (int) to) {}

        /** A read from a run (`run[-1]` the sample before it) whose fraction
            moves from `fractionA` before its first sample to `fractionB` at
            its last, between the same two samples throughout. */
        static DelayRead straight (const float* run, float fractionFrom, float fractionTo) noexcept
        {
            DelayRead r;
            r.a = r.b = run;
            r.fractionA = fractionFrom;
            r.fractionB = fractionTo;
            return r;
        }

        /** Whether the delay stays between the same two samples: then the
            crossfade is one read whose fraction moves, half the work. */
        bool isStraight() const noexcept { return a == b; }

        /** The read at a sample, from its terms, which a loop that copies them
            out of the struct can keep in registers. */
        template <bool straight>
        static float between (const float* a, const float* b, float fractionA, float fractionB, int k, float towardsB) noexcept
        {
            if constexpr (straight)
                return a[k] + (fractionA + towardsB * (fractionB - fractionA)) * (a[k - 1] - a[k]);

            const auto before = a[k] + fractionA * (a[k - 1] - a[k]);
            const auto after = b[k] + fractionB * (b[k - 1] - b[k]);
            return before + towardsB * (after - before);
        }

        /** The read at a sample of a delay that moves across a whole sample
            over the run, exactly: `b` reads at the whole sample crossed, and
            the fraction past it moves from `fractionA` to `fractionB` (from
            -1 to 1 at most); short of it, the pair after is read. Three loads
            instead of the crossfade's four, and no comb. */
        static float across (const float* b, float fractionA, float fractionB, int k, float towardsB) noexcept
        {
            // All three loaded whatever the fraction, so that the choice is a blend.
            const auto after = b[k + 1], at = b[k], before = b[k - 1];
            const auto fraction = fractionA + towardsB * (fractionB - fractionA);
            const auto past = fraction >= 0.0f;
            const auto near = past ? at : after;
            const auto far = past ? before : at;
            const auto t = past ? fraction : fraction + 1.0f;
            return near + t * (far - near);
        }

        const float* a;
        const float* b;
        float fractionA, fractionB;
    };

    /** A delay (samples, at least one) moving by `step` each sample over a
        run: `from` before its first sample, at(k) at its k-th. Read exactly,
        it is cut into pieces over which it stays between the same two
        samples, each read straight. (Its whole samples are taken by
        truncation: it is never below nought.) */
    struct DelayMove
    {
        float from, step;

        float at (int k) const noexcept { return from + step * (float) (k + 1); }
        static float whole (float delay) noexcept { return (float) (int) delay; }

        /** The end of the piece that starts at sample `first`: the first
            sample after it at which the delay lies between other samples
            than at `first`, or `end`. */
        int pieceEnd (int first, int end) const noexcept
        {
            if (step == 0.0f)
                return end;

            // Where it reaches the next whole sample up, or drops below its
            // own; then made exact against the delays as computed.
            const auto past = whole (at (first));
            const auto guess = step > 0.0f ? std::ceil ((past + 1.0f - from) / step) - 1.0f
                                           : std::floor ((past - from) / step);
            auto k = (int) std::clamp (guess, (float) (first + 1), (float) end);
            while (k > first + 1 && whole (at (k - 1)) != past)
                --k;
            while (k < end && whole (at (k)) == past)
                ++k;
            return k;
        }

        /** The piece [first, end) of a run whose first sample was written at
            `start` in a ring, read straight. */
        DelayRead piece (const float* ring, int ringSize, int start, int first, int end) const noexcept
        {
            const auto past = whole (at (first));
            const auto fractionBefore = from + step * (float) first - past;
            return DelayRead::straight (GuardedRing::runAt (ring, ringSize, start + first - (int) past),
                                        fractionBefore, fractionBefore + step * (float) (end - first));
        }
    };

    /** Where a run was written in a voice's ring. */
    struct RunInRing
    {
        const float* ring;
        int ringSize, start;
    };

    /** A reflection read at one delay line for the whole run: for
        ambisonics, the speakers around its direction and their gains; for
        headphones, each ear's read at its own moving delay, onto its own
        speakers (the nearest, and while it moves to the next, that one too). */
    struct SpeakerReflection
    {
        std::array<DelayRead, 2> reads;    // crossfaded, for one ear
        std::array<DelayMove, 2> moves;    // exact, for each ear of two
        std::array<Glide, 12> gains;       // [ear][bus]
        std::array<float*, 12> buses;      // [ear][bus], each at the run's first sample
        int numBuses;
    };

    /** A reflection on one speaker over a run, read once for each ear at
        that ear's delay, with that ear's gain, onto that ear's feed: straight
        (each read's delay between the same two samples throughout), or
        across a whole sample (DelayRead::across). */
    struct EarsReflection
    {
        DelayRead left, right;
        Glide leftGain, rightGain;
        float* leftFeed;
        float* rightFeed;
    };

    /** A voice's six reflections over a run, on two speakers, side by side:
        where each is read (as DelayRead's terms) and its gains' glides. */
    struct WallsOnTwo
    {
        std::array<const float*, 6> a, b;
        std::array<float, 6> fractionA, fractionB, leftStart, leftStep, rightStart, rightStep;
    };

    /** All six reflections in one pass over the run, summed at each sample,
        so that the two buses are touched once. The first `numStraight` are
        read straight, the rest crossfaded. */
    template <size_t numStraight>
    [[gnu::always_inline]] inline void readWallsIntoTwo (const WallsOnTwo& walls, int numSamples, float* left, float* right) noexcept
    {
        const auto step = 1.0f / (float) numSamples;
        QELVANE_INDEPENDENT_ITERATIONS
        for (int k = 0; k < numSamples; ++k)
        {
            const auto towardsB = step * (float) (k + 1);
            const auto ramp = (float) (k + 1);
            auto l = 0.0f, r = 0.0f;
            const auto add = [&] (size_t w, float reflected)
            {
                l += (walls.leftStart[w] + walls.leftStep[w] * ramp) * reflected;
                r += (walls.rightStart[w] + walls.rightStep[w] * ramp) * reflected;
            };

            #pragma GCC unroll 6
            for (size_t w = 0; w < numStraight; ++w)
                add (w, DelayRead::between<true> (walls.a[w], walls.b[w], walls.fractionA[w], walls.fractionB[w], k, towardsB));

            #pragma GCC unroll 6
            for (size_t w = numStraight; w < 6; ++w)
                add (w, DelayRead::between<false> (walls.a[w], walls.b[w], walls.fractionA[w], walls.fractionB[w], k, towardsB));

            left[k] += l;
            right[k] += r;
        }
    }

    QELVANE_VECTOR_CLONES void readWallsIntoTwo (const WallsOnTwo& walls, int numStraight, int numSamples, float* left, float* right) noexcept
    {
        switch (numStraight)
        {
            case 6:  readWallsIntoTwo<6> (walls, numSamples, left, right); break;
            case 5:  readWallsIntoTwo<5> (walls, numSamples, left, right); break;
            case 4:  readWallsIntoTwo<4> (walls, numSamples, left, right); break;
            case 3:  readWallsIntoTwo<3> (walls, numSamples, left, right); break;
            case 2:  readWallsIntoTwo<2> (walls, numSamples, left, right); break;
            case 1:  readWallsIntoTwo<1> (walls, numSamples, left, right); break;
            default: readWallsIntoTwo<0> (walls, numSamples, left, right); break;
        }
    }

    /** A reflection into the three speakers around its direction, in one pass. */
    template <bool straight>
    [[gnu::always_inline]] inline void readIntoThree (const DelayRead& read, int numSamples, const Glide& g0, const Glide& g1, const Glide& g2,
                                                      float* b0, float* b1, float* b2) noexcept
    {
        const auto* a = read.a;
        const auto* b = read.b;
        const auto fa = read.fractionA, fb = read.fractionB;
        const auto s0 = g0.start, s1 = g1.start, s2 = g2.start, d0 = g0.step, d1 = g1.step, d2 = g2.step;
        const auto step = 1.0f / (float) numSamples;
        QELVANE_INDEPENDENT_ITERATIONS
        for (int k = 0; k < numSamples; ++k)
        {
            const auto reflected = DelayRead::between<straight> (a, b, fa, fb, k, step * (float) (k + 1));
            const auto ramp = (float) (k + 1);
            b0[k] += (s0 + d0 * ramp) * reflected;
            b1[k] += (s1 + d1 * ramp) * reflected;
            b2[k] += (s2 + d2 * ramp) * reflected;
        }
    }

    /** A reflection into each ear's feed of one speaker, each ear reading at
        its own delay with its own gain, in one pass. */
    template <bool straight>
    [[gnu::always_inline]] inline void readIntoEars (const DelayRead& left, const DelayRead& right, int numSamples,
                                                     const Glide& leftGain, const Glide& rightGain, float* l, float* r) noexcept
    {
        const float* la = left.a;
        const float* lb = left.b;
        const float* ra = right.a;
        const float* rb = right.b;
        const auto lfa = left.fractionA, lfb = left.fractionB, rfa = right.fractionA, rfb = right.fractionB;
        const auto ls = leftGain.start, rs = rightGain.start, ld = leftGain.step, rd = rightGain.step;
        const auto step = 1.0f / (float) numSamples;
        QELVANE_INDEPENDENT_ITERATIONS
        for (int k = 0; k < numSamples; ++k)
        {
            const auto towardsB = step * (float) (k + 1);
            const auto ramp = (float) (k + 1);
            if constexpr (straight)
            {
                l[k] += (ls + ld * ramp) * DelayRead::between<true> (la, lb, lfa, lfb, k, towardsB);
                r[k] += (rs + rd * ramp) * DelayRead::between<true> (ra, rb, rfa, rfb, k, towardsB);
            }
            else
            {
                l[k] += (ls + ld * ramp) * DelayRead::across (la, lfa, lfb, k, towardsB);
                r[k] += (rs + rd * ramp) * DelayRead::across (ra, rfa, rfb, k, towardsB);
            }
        }
    }

    [[gnu::always_inline]] inline void readMoving (const DelayRead& read, int numSamples, float* out) noexcept
    {
        const auto* a = read.a;
        const auto* b = read.b;
        const auto fa = read.fractionA, fb = read.fractionB;
        const auto step = 1.0f / (float) numSamples;
        QELVANE_INDEPENDENT_ITERATIONS
        for (int k = 0; k < numSamples; ++k)
            out[k] = DelayRead::between<false> (a, b, fa, fb, k, step * (float) (k + 1));
    }

    /** A run read at a moving delay, exactly: piece by piece, each straight. */
    [[gnu::always_inline]] inline void readExactly (const RunInRing& line, const DelayMove& move, int numSamples, float* out) noexcept
    {
        for (int first = 0; first < numSamples;)
        {
            const auto end = move.pieceEnd (first, numSamples);
            const auto read = move.piece (line.ring, line.ringSize, line.start, first, end);
            const auto* a = read.a;
            const auto fa = read.fractionA, fb = read.fractionB;
            const auto n = end - first;
            const auto step = 1.0f / (float) n;
            auto* o = out + first;
            QELVANE_INDEPENDENT_ITERATIONS
            for (int k = 0; k < n; ++k)
                o[k] = DelayRead::between<true> (a, a, fa, fb, k, step * (float) (k + 1));
            first = end;
        }
    }

    /** out += in with a gliding gain. */
    [[gnu::always_inline]] inline void addGliding (const float* in, float* out, int numSamples, const Glide& gain) noexcept
    {
        const auto start = gain.start, step = gain.step;
        QELVANE_INDEPENDENT_ITERATIONS
        for (int k = 0; k < numSamples; ++k)
            out[k] += (start + step * (float) (k + 1)) * in[k];
    }

    /** A voice's reflections each on one speaker, onto the ears' feeds: the
        first `numStraight` read straight at both ears, the rest across a
        whole sample (put in that order, the kernel's choice is a branch that
        predicts). */
    QELVANE_VECTOR_CLONES void readWallsIntoEars (const EarsReflection* walls, int count, int numStraight, int numSamples) noexcept
    {
        for (int i = 0; i < count; ++i)
        {
            const auto& w = walls[i];
            if (i < numStraight)
                readIntoEars<true> (w.left, w.right, numSamples, w.leftGain, w.rightGain, w.leftFeed, w.rightFeed);
            else
                readIntoEars<false> (w.left, w.right, numSamples, w.leftGain, w.rightGain, w.leftFeed, w.rightFeed);
        }
    }

    /** A voice's reflections onto the virtual speakers, for one ear or two:
        three around their direction for ambisonics; for the ears, those
        moving from one speaker to the next, on both for a segment; each read
        once for each ear and added to each of its speakers. */
    QELVANE_VECTOR_CLONES void readWallsOnSpeakers (const RunInRing& line, const SpeakerReflection* walls, int count, int ears,
                                                    int numSamples) noexcept
    {
        for (int w = 0; w < count; ++w)
        {
            const auto& r = walls[w];
            const auto& b = r.buses;
            const auto& g = r.gains;
            if (r.numBuses == 3 && ears == 1)
            {
                if (r.reads[0].isStraight())
                    readIntoThree<true> (r.reads[0], numSamples, g[0], g[1], g[2], b[0], b[1], b[2]);
                else
                    readIntoThree<false> (r.reads[0], numSamples, g[0], g[1], g[2], b[0], b[1], b[2]);
                continue;
            }

            for (int ear = 0; ear < ears; ++ear)
            {
                alignas (Chunk::alignment) float reflected[EarlyReflections::maxWindow];
                if (ears == 2)
                    readExactly (line, r.moves[(size_t) ear], numSamples, reflected);
                else
                    readMoving (r.reads[0], numSamples, reflected);
                for (int i = 0; i < r.numBuses; ++i)
                    addGliding (reflected, b[(size_t) (6 * ear + i)], numSamples, g[(size_t) (6 * ear + i)]);
            }
        }
    }
}

static_assert (EarlyReflections::maxWindow == HrirSet::blockSize, "the ears' window is the binaural stage's block");
static_assert (EarlyReflections::maxWindow < GuardedRing::guard, "a window's reads, and the sample after, run straight through the ring");

int EarlyReflections::windowFor (Target t) noexcept
{
    return t == Target::ears ? maxWindow : Chunk::maxSamples;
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
                const auto speaker = (size_t) speakers.nearest (direction);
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
        for (size_t b = 0; b < (size_t) std::min (numBuses (target), numSpeakers); ++b)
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

        // For the ears, those on one speaker (nearly all) whose delays move
        // less than a whole sample in a lean list of their own, the straight
        // ones at the front. The rest are read piece by piece.
        std::array<EarsReflection, numWalls> onOne;
        int front = 0, back = numWalls;

        for (auto& r : v.reflections)
        {
            if (ears == 2 && r.numBuses == 1)
            {
                // Each ear's delay over the run, and the whole samples it crosses.
                const auto from = r.delays;
                std::array<float, 2> to;
                std::array<int, 2> past, crossed;
                for (size_t ear = 0; ear < 2; ++ear)
                {
                    to[ear] = gliding ? from[ear] + r.delaySteps[ear] * (float) numSamples : from[ear];
                    past[ear] = (int) std::max (from[ear], to[ear]);
                    crossed[ear] = past[ear] - (int) std::min (from[ear], to[ear]);
                }

                if (crossed[0] <= 1 && crossed[1] <= 1)
                {
                    r.delays = to;
                    const auto readOfEar = [&] (size_t ear)
                    {
                        return DelayRead::straight (GuardedRing::runAt (v.ring.data(), ringSize, ringStart - past[ear]),
                                                    from[ear] - (float) past[ear], to[ear] - (float) past[ear]);
                    };
                    const auto b = (size_t) r.buses[0];
                    const auto straight = crossed[0] == 0 && crossed[1] == 0;
                    onOne[(size_t) (straight ? front++ : --back)] = { readOfEar (0), readOfEar (1), glide (r, 0, b), glide (r, 1, b),
                                                                      buses[b] + busOffset, buses[numSpeakers + b] + busOffset };
                    continue;
                }
            }

            auto& wall = walls[(size_t) numOnMore++];
            wall.numBuses = r.numBuses;
            for (size_t ear = 0; ear < (size_t) ears; ++ear)
            {
                if (ears == 2)
                    wall.moves[ear] = moveOf (r, ear);
                else
                    wall.reads[ear] = readOf (r, ear);
                for (size_t i = 0; i < (size_t) r.numBuses; ++i)
                {
                    const auto b = (size_t) r.buses[i];
                    wall.buses[6 * ear + i] = buses[ear * numSpeakers + b] + busOffset;
                    wall.gains[6 * ear + i] = glide (r, ear, b);
                }
            }
        }
        if (ears == 2)
        {
            // Those read piece by piece leave a gap between front and back.
            std::copy (onOne.begin() + back, onOne.end(), onOne.begin() + front);
            readWallsIntoEars (onOne.data(), front + numWalls - back, front, numSamples);
        }
        if (numOnMore > 0)
            readWallsOnSpeakers (line, walls.data(), numOnMore, ears, numSamples);
    }
}
