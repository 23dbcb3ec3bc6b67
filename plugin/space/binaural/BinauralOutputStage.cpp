#include "BinauralOutputStage.h"
#include "space/CentreBlend.h"
#include "engine/ChunkLoops.h"
#include "space/DistanceGain.h"
#include "SplitFft.h"
#include "space/StereoOutputStage.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr int block = HrirSet::blockSize;
    constexpr int bins = HrirSet::numBins;
    constexpr int fftSize = HrirSet::fftSize;

    // The whole filter glides, old to new, over a block in which a corner's
    // weight has moved more than this since the block before (an orbit moves
    // a fraction of it); otherwise only the first partition glides.
    constexpr float largestSmoothWeightStep = 0.1f;

    // The furthest a voice's direction moves in a block (as the chord of the
    // arc, about the angle in radians) for the filter's later partitions to be
    // mixed for where it is heading: some six times the fastest orbit's step.
    constexpr double largestPredictedStep = 0.05;

    // The level of the centred sound's impulse in each ear: the two ears'
    // powers add up to the voice's own, as straight ahead.
    constexpr float centredLevel = 0.70710678f;

    // The most pieces of one block that one call brings (the renderer's
    // chunks of at most 64 samples, cut on the grid, make three at most).
    constexpr int maxSpans = 8;

    /** A spectrum in HrirSet's packed form: numBins real parts, then numBins
        imaginary ones, the first of which holds the (real) Nyquist bin. */
    struct alignas (64) Spectrum
    {
        float values[2 * bins];
    };

    /** Each ear's input for the transform: the block before, then the block being filled. */
    struct alignas (64) Window
    {
        float ears[2][fftSize];
    };

    /** The largest change of any corner's weight from one direction's weights to
        another's (a corner missing from one weighs nothing there), or of the share. */
    float weightChange (const SphereTriangulation::Weights& a, float shareA,
                        const SphereTriangulation::Weights& b, float shareB) noexcept
    {
        auto change = std::abs (shareA - shareB);
        for (size_t c = 0; c < 3; ++c)
        {
            float inA = 0.0f, inB = 0.0f;
            for (size_t o = 0; o < 3; ++o)
            {
                if (a.corners[o] == b.corners[c]) inA += a.weights[o];
                if (b.corners[o] == a.corners[c]) inB += b.weights[o];
            }
            change = std::max ({ change, std::abs (b.weights[c] - inA), std::abs (inB - a.weights[c]) });
        }
        return change;
    }
}

//==============================================================================
/** A set with what each voice keeps between chunks while the set plays. */
struct BinauralOutputStage::Loaded
{
    struct Voice
    {
        Window window;

        // The spectra of each ear's input, [ear][slot], one slot per partition:
        // `current` holds the block being filled, the slots before it the
        // whole blocks before it.
        std::vector<Spectrum> history;
        int current = 0;

        // The voice's filter, [ear][partition], as it stands at the start of the
        // block; the filter the block glides to (its first partition, or all of
        // it on a jump); and the next of the later partitions to mix anew.
        std::vector<Spectrum> filter, next;
        int nextToMix = 1;

        // The voice's sound, weighted by its depth, for the ears' delays: a ring
        // of lineSize samples kept twice over, so that any span of it can be
        // read straight through without wrapping.
        std::vector<float> line;
        int written = 0;

        // The corners and weights of the voice's direction, its share of the
        // direction against the centre, and each ear's delay, at its latest
        // chunk; and the direction and share the filter's first partition is for.
        SphereTriangulation::Weights weights, filterWeights;
        float share = 1.0f, filterShare = 1.0f;

        // The direction at the latest chunk, and at the end of the block before.
        HrirSet::Direction direction, blockDirection;
        std::array<float, 2> delays {};

        bool known = false;
        bool inBlock = false;     // has sound in the block not yet filtered
        bool newInBlock = false;  // started afresh in this block, its filter whole
    };

    Loaded (std::unique_ptr<HrirSet> s, int numVoicesToKeep) : set (std::move (s))
    {
        numPartitions = set->getNumPartitions();
        lineSize = (int) juce::nextPowerOfTwo ((int) std::ceil (set->getMaxDelay()) + block + 8);

        voices.resize ((size_t) numVoicesToKeep);
        for (auto& v : voices)
        {
            v.history.resize (2 * (size_t) numPartitions);
            v.filter.resize (2 * (size_t) numPartitions);
            v.next.resize (2 * (size_t) numPartitions);
            v.line.assign (2 * (size_t) lineSize, 0.0f);
        }
    }

    std::unique_ptr<HrirSet> set;
    std::vector<Voice> voices;
    int numPartitions = 0, lineSize = 0;
};

/** The voices' filtered spectra of a block, summed for both ears: what plays
    through the block, and what is faded in over it (a glide's new filter less
    the old, a set taking over, less one being replaced). */
struct BinauralOutputStage::Sums
{
    enum Kind { steady, ramp, numKinds };

    Spectrum ears[numKinds][2];
    bool used[numKinds] {};

    Spectrum (&operator[] (Kind kind) noexcept)[2]
    {
        if (! used[kind])
            std::fill (&ears[kind][0].values[0], &ears[kind][1].values[2 * bins], 0.0f);

        used[kind] = true;
        return ears[kind];
    }
};

/** The pieces of the block being filled that have not been played yet, and
    the sums they are played from. */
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

    // Sixteen floats as one value that GCC and clang turn into vector code (one
    // AVX-512 register, two AVX ones, four SSE ones), read from anywhere.
    typedef float Bins __attribute__ ((vector_size (64), aligned (4), may_alias));
    constexpr int binsPerVector = (int) (sizeof (Bins) / sizeof (float));
    static_assert (bins % binsPerVector == 0);

    const Bins& binsAt (const float* p) noexcept { return *reinterpret_cast<const Bins*> (p); }
    Bins& binsAt (float* p) noexcept { return *reinterpret_cast<Bins*> (p); }

    /** Mixes one partition of a filter, for both ears, from the corners' spectra:
        weighted by their weights times the share of the direction, and, in the
        first partition, the centred sound's flat impulse for the rest; less
        that partition of another filter, if one is given. */
    QELVANE_VECTOR_CLONES void mixPartition (const HrirSet& set, const SphereTriangulation::Weights& w, float share,
                                             int partition, Spectrum* filter, const Spectrum* less = nullptr) noexcept
    {
        const auto wa = share * w.weights[0], wb = share * w.weights[1], wc = share * w.weights[2];

        for (int ear = 0; ear < 2; ++ear)
        {
            const auto* a = set.spectrum (w.corners[0], ear, partition);
            const auto* b = set.spectrum (w.corners[1], ear, partition);
            const auto* c = set.spectrum (w.corners[2], ear, partition);
            const auto index = ear * set.getNumPartitions() + partition;
            auto* out = filter[index].values;

            if (less == nullptr)
                for (int k = 0; k < 2 * bins; k += binsPerVector)
                    binsAt (out + k) = wa * binsAt (a + k) + wb * binsAt (b + k) + wc * binsAt (c + k);
            else
                for (int k = 0; k < 2 * bins; k += binsPerVector)
                    binsAt (out + k) = wa * binsAt (a + k) + wb * binsAt (b + k) + wc * binsAt (c + k) - binsAt (less[index].values + k);

            if (partition == 0)
            {
                const auto centre = (1.0f - share) * centredLevel;
                for (int k = 0; k < bins; ++k)
                    out[k] += centre;
                out[bins] += centre;   // the Nyquist bin
            }
        }
    }

    void mixAll (const HrirSet& set, const SphereTriangulation::Weights& w, float share, Spectrum* filter) noexcept
    {
        for (int p = 0; p < set.getNumPartitions(); ++p)
            mixPartition (set, w, share, p, filter);
    }

    /** The four products of complex bins kept apart, so that the first bin,
        which holds two real ones (DC and Nyquist), can take its own two. */
    struct Products
    {
        Bins reRe {}, imIm {}, reIm {}, imRe {};

        void add (const float* x, const float* h, int k) noexcept
        {
            const auto xRe = binsAt (x + k), xIm = binsAt (x + bins + k);
            const auto hRe = binsAt (h + k), hIm = binsAt (h + bins + k);
            reRe += xRe * hRe;
            imIm += xIm * hIm;
            reIm += xRe * hIm;
            imRe += xIm * hRe;
        }

        void addTo (Spectrum& sum, int k, float scale) const noexcept
        {
            auto* re = sum.values + k;
            auto* im = sum.values + bins + k;
            const auto dc = re[0] + scale * reRe[0], nyquist = im[0] + scale * imIm[0];
            binsAt (re) += scale * (reRe - imIm);
            binsAt (im) += scale * (reIm + imRe);

            if (k == 0)
            {
                re[0] = dc;
                im[0] = nyquist;
            }
        }
    };

    /** sum += scale * the voice's input spectra times a filter, over its first
        `count` partitions, for both ears: the first partition takes the block
        being filled, each later one the block that many blocks before. With
        `glide` given, also glideSum += the block being filled times it. */
    QELVANE_VECTOR_CLONES void multiplyAccumulate (const Voice& v, const Spectrum* filter, int numPartitions, int count,
                                                   float scale, Spectrum (&sum)[2],
                                                   const Spectrum* glide = nullptr, Spectrum* glideSum = nullptr) noexcept
    {
        const auto* history = v.history.data();
        auto slotOf = [&] (int p) { return v.current >= p ? v.current - p : v.current - p + numPartitions; };

        for (int k = 0; k < bins; k += binsPerVector)
        {
            Products products[2], glided[2];

            for (int p = 0; p < count; ++p)
            {
                const auto slot = slotOf (p);
                for (int ear = 0; ear < 2; ++ear)
                    products[ear].add (history[ear * numPartitions + slot].values, filter[ear * numPartitions + p].values, k);
            }

            for (int ear = 0; ear < 2; ++ear)
                products[ear].addTo (sum[ear], k, scale);

            if (glide != nullptr)
            {
                for (int ear = 0; ear < 2; ++ear)
                {
                    glided[ear].add (history[ear * numPartitions + v.current].values, glide[ear * numPartitions].values, k);
                    glided[ear].addTo (glideSum[ear], k, 1.0f);
                }
            }
        }
    }

    /** The spectra of both ears' inputs from one complex transform, the left
        ear's input in its real part and the right's in its imaginary part:
        L(k) = (U(k) + conj U(N-k)) / 2, R(k) = (U(k) - conj U(N-k)) / 2i. */
    QELVANE_VECTOR_CLONES void transformInputs (const Window& window, Spectrum& left, Spectrum& right) noexcept
    {
        alignas (SplitFft::alignment) float re[fftSize], im[fftSize];
        SplitFft::get().forward (window.ears[0], window.ears[1], re, im);

        auto* l = left.values;
        auto* r = right.values;
        l[0] = re[0];  l[bins] = re[bins];
        r[0] = im[0];  r[bins] = im[bins];

        for (int k = 1; k < bins; ++k)
        {
            const auto m = fftSize - k;
            l[k] = 0.5f * (re[k] + re[m]);
            l[bins + k] = 0.5f * (im[k] - im[m]);
            r[k] = 0.5f * (im[k] + im[m]);
            r[bins + k] = 0.5f * (re[m] - re[k]);
        }
    }

    /** Both ears' output for the block from their spectra, scaled: one inverse
        transform, the left ear in its real part and the right in its imaginary part. */
    QELVANE_VECTOR_CLONES void earsOfBlock (const Spectrum (&ears)[2], float* left, float* right) noexcept
    {
        alignas (SplitFft::alignment) float zRe[fftSize], zIm[fftSize], outRe[fftSize], outIm[fftSize];
        const auto* l = ears[0].values;
        const auto* r = ears[1].values;

        // Z = L + iR over the whole spectrum, from the halves of two real signals' spectra.
        zRe[0] = l[0];     zIm[0] = r[0];
        zRe[bins] = l[bins]; zIm[bins] = r[bins];
        for (int k = 1; k < bins; ++k)
        {
            zRe[k] = l[k] - r[bins + k];
            zIm[k] = l[bins + k] + r[k];
            zRe[fftSize - k] = l[k] + r[bins + k];
            zIm[fftSize - k] = r[k] - l[bins + k];
        }

        SplitFft::get().inverse (zRe, zIm, outRe, outIm);

        // Overlap-save: the frame's second half is the block's output.
        constexpr float scale = 1.0f / (float) fftSize;
        for (int i = 0; i < block; ++i)
        {
            left[i] = scale * outRe[block + i];
            right[i] = scale * outIm[block + i];
        }
    }

    /** Adds a span of the block's output into the channels: what plays steadily,
        and what fades in over the block (from nothing before its first sample
        to whole at its last). */
    QELVANE_VECTOR_CLONES void addSpan (const float* const (&steady)[2], const float* const (&ramp)[2], int start, int length,
                                        float* const* channels) noexcept
    {
        for (int ear = 0; ear < 2; ++ear)
        {
            auto* out = channels[ear];
            if (steady[ear] != nullptr)
                for (int i = 0; i < length; ++i)
                    out[i] += steady[ear][start + i];

            if (ramp[ear] != nullptr)
                for (int i = 0; i < length; ++i)
                    out[i] += ramp[ear][start + i] * ((float) (start + i + 1) * (1.0f / (float) block));
        }
    }

    /** filter += change, in the first partition of both ears. */
    QELVANE_VECTOR_CLONES void addFirstPartition (const Spectrum* change, Spectrum* filter, int numPartitions) noexcept
    {
        for (const auto first : { 0, numPartitions })
            for (int k = 0; k < 2 * bins; k += binsPerVector)
                binsAt (filter[first].values + k) += binsAt (change[first].values + k);
    }

    /** The block filled becomes the block before, and the next one starts empty. */
    QELVANE_VECTOR_CLONES void startNextBlock (Window& window) noexcept
    {
        for (auto& ear : window.ears)
            for (int i = 0; i < block; i += binsPerVector)
            {
                binsAt (ear + i) = binsAt (ear + block + i);
                binsAt (ear + block + i) = Bins {};
            }
    }

    /** Writes `count` samples into a ring from `first` on (any integer; taken
        modulo the ring's size, a power of two), each weighted by its depth;
        each sample goes into both copies of the ring. */
    QELVANE_VECTOR_CLONES void writeIntoRing (const float* in, const float* z, int count, float* ring, int ringSize, int first) noexcept
    {
        const auto start = first & (ringSize - 1);
        const auto run = std::min (count, ringSize - start);
        for (int i = 0; i < run; ++i)
            ring[start + i] = ring[ringSize + start + i] = in[i] * DistanceGain::at (z[i]);
        for (int i = run; i < count; ++i)
            ring[i - run] = ring[ringSize + i - run] = in[i] * DistanceGain::at (z[i]);
    }

    /** Where the ring's samples from `first` on lie in one run, as many as the ring holds. */
    const float* spanOfRing (const float* ring, int ringSize, int first) noexcept
    {
        return ring + (first & (ringSize - 1));
    }

    /** Reads a delay line at a fixed delay (in samples, fractional) into `out`;
        `written` is where the chunk's last sample was written, plus the line's
        size. Four-point Lagrange interpolation: a fixed fraction makes it a
        filter of four taps, which the loop runs as vector code over the span
        the chunk reads, straight from the ring. */
    QELVANE_VECTOR_CLONES void readDelayed (const float* line, int lineSize, int written, int numSamples,
                                            float delay, float* out) noexcept
    {
        // The points lie one sample before the delay to two after: under one
        // sample, the last would be a sample not yet written, and the four
        // points the latest are taken instead (t between 1 and 2).
        const auto whole = std::max (1, (int) std::floor (delay));
        const auto t = 1.0f - (delay - (float) whole);   // the fraction past the earlier of the middle two points

        // The sample read for output i lies between span[i + 1] and span[i + 2].
        const auto* span = spanOfRing (line, lineSize, written - numSamples - whole - 2);

        const auto a = (t + 1.0f) * t, b = (t - 1.0f) * (t - 2.0f);
        const float c0 = -t * (t - 1.0f) * (t - 2.0f) * (1.0f / 6.0f), c1 = 0.5f * (t + 1.0f) * b,
                    c2 = -0.5f * a * (t - 2.0f), c3 = a * (t - 1.0f) * (1.0f / 6.0f);

        for (int i = 0; i < numSamples; ++i)
            out[i] = c0 * span[i] + c1 * span[i + 1] + c2 * span[i + 2] + c3 * span[i + 3];
    }

    /** out = from + (to - from) * (i + 1) / n: a crossfade over the chunk. */
    QELVANE_VECTOR_CLONES void fadeBetween (const float* from, const float* to, float* out, int numSamples) noexcept
    {
        const auto step = 1.0f / (float) numSamples;
        for (int i = 0; i < numSamples; ++i)
            out[i] = from[i] + (to[i] - from[i]) * ((float) (i + 1) * step);
    }

    /** Reads a delay line at a delay that glides over the chunk from `from`
        (the chunk before's) to `to`: the crossfade of the two reads, in one
        pass while both lie between the same two samples, as the four points'
        weights crossfaded. */
    QELVANE_VECTOR_CLONES void readGlidingDelay (const float* line, int lineSize, int written, int numSamples,
                                                 float from, float to, float* out) noexcept
    {
        auto weightsOf = [] (float delay, int& whole, float (&c)[4])
        {
            whole = std::max (1, (int) std::floor (delay));
            const auto t = 1.0f - (delay - (float) whole);
            const auto a = (t + 1.0f) * t, b = (t - 1.0f) * (t - 2.0f);
            c[0] = -t * (t - 1.0f) * (t - 2.0f) * (1.0f / 6.0f);
            c[1] = 0.5f * (t + 1.0f) * b;
            c[2] = -0.5f * a * (t - 2.0f);
            c[3] = a * (t - 1.0f) * (1.0f / 6.0f);
        };

        int wholeFrom = 0, wholeTo = 0;
        float cFrom[4], cTo[4];
        weightsOf (from, wholeFrom, cFrom);
        weightsOf (to, wholeTo, cTo);

        if (wholeFrom != wholeTo)
        {
            alignas (Chunk::alignment) float before[Chunk::maxSamples];
            readDelayed (line, lineSize, written, numSamples, to, out);
            readDelayed (line, lineSize, written, numSamples, from, before);
            fadeBetween (before, out, out, numSamples);
            return;
        }

        const auto* span = spanOfRing (line, lineSize, written - numSamples - wholeTo - 2);

        const auto step = 1.0f / (float) numSamples;
        const float d0 = cTo[0] - cFrom[0], d1 = cTo[1] - cFrom[1], d2 = cTo[2] - cFrom[2], d3 = cTo[3] - cFrom[3];
        for (int i = 0; i < numSamples; ++i)
        {
            const auto s = (float) (i + 1) * step;
            out[i] = (cFrom[0] + s * d0) * span[i] + (cFrom[1] + s * d1) * span[i + 1]
                   + (cFrom[2] + s * d2) * span[i + 2] + (cFrom[3] + s * d3) * span[i + 3];
        }
    }

    /** A voice's chunk as it comes: a voice starting afresh is cleared and its
        filter made whole for where it is; its sound goes into its delay line,
        and each ear's input is read from there, at the ear's delay, into the
        block being filled. A delay that moved since the chunk before is
        crossfaded from the old one, which for the small steps of an orbit (a
        fifth of a sample) differs from a sweep by about -54 dB at 5 kHz. */
    void arrive (BinauralOutputStage::Loaded& loaded, const OutputStage::VoiceChunk& chunk, int numSamples,
                 int startInBlock) noexcept
    {
        const auto& set = *loaded.set;
        auto& v = loaded.voices[(size_t) chunk.voiceIndex];
        const auto fresh = ! v.known || chunk.startsNote;

        if (fresh)
        {
            // A new note owes nothing to the note before; its blocks keep the stream's grid.
            std::fill (&v.window.ears[0][0], &v.window.ears[1][fftSize], 0.0f);
            std::fill (v.history.begin(), v.history.end(), Spectrum {});
            std::fill (v.line.begin(), v.line.end(), 0.0f);
            v.current = 0;
            v.nextToMix = std::min (1, loaded.numPartitions - 1);
        }

        // The voice's direction in the set's axes (front, left, up), and how near the centre.
        const auto& at = chunk.placement.last;
        const auto distance = std::sqrt (at.x * at.x + at.y * at.y + at.z * at.z);
        const auto direction = distance > 1.0e-6f ? HrirSet::Direction { at.z / distance, -at.x / distance, at.y / distance }
                                                  : HrirSet::Direction { 1.0, 0.0, 0.0 };
        const auto weights = set.locate (direction, fresh ? 0 : v.weights.triangle);
        const auto share = CentreBlend::directionalShare (distance);

        std::array<float, 2> delays {};
        for (int ear = 0; ear < 2; ++ear)
        {
            float d = 0.0f;
            for (int c = 0; c < 3; ++c)
                d += weights.weights[(size_t) c] * set.delay (weights.corners[(size_t) c], ear);
            delays[(size_t) ear] = set.getCentreDelay() + share * (d - set.getCentreDelay());
        }

        if (fresh)
        {
            v.delays = delays;
            mixAll (set, weights, share, v.filter.data());
            v.filterWeights = weights;
            v.filterShare = share;
            v.newInBlock = true;
        }

        writeIntoRing (chunk.signal, chunk.placement.z, numSamples, v.line.data(), loaded.lineSize, v.written);
        const auto written = v.written + numSamples + loaded.lineSize;
        v.written = (v.written + numSamples) & (loaded.lineSize - 1);

        for (int ear = 0; ear < 2; ++ear)
        {
            auto* input = v.window.ears[ear] + block + startInBlock;
            const auto from = v.delays[(size_t) ear], to = delays[(size_t) ear];
            if (from == to)
                readDelayed (v.line.data(), loaded.lineSize, written, numSamples, to, input);
            else
                readGlidingDelay (v.line.data(), loaded.lineSize, written, numSamples, from, to, input);
        }

        if (fresh)
            v.blockDirection = direction;

        v.weights = weights;
        v.share = share;
        v.delays = delays;
        v.direction = direction;
        v.known = true;
        v.inBlock = true;
    }

    /** Where a voice will be some blocks ahead, as far as its move over the block
        before tells; where it is, if it moved further than it can glide. */
    SphereTriangulation::Weights weightsAhead (const HrirSet& set, const Voice& v, float blocks) noexcept
    {
        const auto& now = v.direction;
        const auto& before = v.blockDirection;
        const HrirSet::Direction step { now.x - before.x, now.y - before.y, now.z - before.z };

        if (step.x * step.x + step.y * step.y + step.z * step.z > largestPredictedStep * largestPredictedStep)
            return v.weights;

        const HrirSet::Direction ahead { now.x + blocks * step.x, now.y + blocks * step.y, now.z + blocks * step.z };
        const auto length = std::sqrt (ahead.x * ahead.x + ahead.y * ahead.y + ahead.z * ahead.z);
        return set.locate ({ ahead.x / length, ahead.y / length, ahead.z / length }, v.weights.triangle);
    }

    using Role = BinauralOutputStage::Role;

    /** One voice's block, as far as it is filled, through its set: its spectra
        times its filters added to the sums. With the block whole, the filter
        becomes the one it glided to, one of the later partitions is mixed anew,
        and the block becomes the block before. */
    void filterVoice (BinauralOutputStage::Loaded& loaded, Voice& v, Role role, bool wholeBlock,
                      BinauralOutputStage::Sums& sums) noexcept
    {
        using Sums = BinauralOutputStage::Sums;
        const auto& set = *loaded.set;
        const auto partitions = loaded.numPartitions;

        transformInputs (v.window, v.history[(size_t) v.current], v.history[(size_t) (partitions + v.current)]);

        const auto* filter = v.filter.data();
        auto jumped = false;

        if (role == Role::fadingOut)
        {
            multiplyAccumulate (v, filter, partitions, partitions, 1.0f, sums[Sums::steady]);
            multiplyAccumulate (v, filter, partitions, partitions, -1.0f, sums[Sums::ramp]);
        }
        else if (role == Role::fadingIn)
        {
            multiplyAccumulate (v, filter, partitions, partitions, 1.0f, sums[Sums::ramp]);
        }
        else if (v.newInBlock)
        {
            multiplyAccumulate (v, filter, partitions, partitions, 1.0f, sums[Sums::steady]);
        }
        else
        {
            // The block glides from the filter it started with to the voice's latest
            // direction: the first partition, which carries nearly all of the sound,
            // or, when the voice moved far, the whole filter.
            jumped = weightChange (v.filterWeights, v.filterShare, v.weights, v.share) > largestSmoothWeightStep;

            if (jumped)
            {
                mixAll (set, v.weights, v.share, v.next.data());
                multiplyAccumulate (v, filter, partitions, partitions, 1.0f, sums[Sums::steady]);
                multiplyAccumulate (v, v.next.data(), partitions, partitions, 1.0f, sums[Sums::ramp]);
                multiplyAccumulate (v, filter, partitions, partitions, -1.0f, sums[Sums::ramp]);
            }
            else
            {
                // `next` holds the first partition's change over the block.
                mixPartition (set, v.weights, v.share, 0, v.next.data(), filter);
                multiplyAccumulate (v, filter, partitions, partitions, 1.0f, sums[Sums::steady], v.next.data(), sums[Sums::ramp]);
            }
        }

        v.inBlock = false;

        if (! wholeBlock)
            return;

        if (role == Role::playing && ! v.newInBlock)
        {
            if (jumped)
            {
                std::swap (v.filter, v.next);
            }
            else
            {
                addFirstPartition (v.next.data(), v.filter.data(), partitions);

                // The later partitions follow the voice one a block, in turn, each
                // mixed for where the voice will be halfway through the blocks it
                // plays in: a swept voice comes 3 dB closer to filters made for
                // every sample than with them mixed for where it is.
                if (partitions > 1)
                {
                    const auto w = weightsAhead (set, v, 0.5f * (float) (partitions - 1));
                    mixPartition (set, w, v.share, v.nextToMix, v.filter.data());
                    v.nextToMix = v.nextToMix + 1 < partitions ? v.nextToMix + 1 : 1;
                }
            }

            v.filterWeights = v.weights;
            v.filterShare = v.share;
        }

        v.blockDirection = v.direction;
        v.newInBlock = false;

        startNextBlock (v.window);
        v.current = v.current + 1 < partitions ? v.current + 1 : 0;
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
    std::fill (std::begin (pending->filteredEarly.used), std::end (pending->filteredEarly.used), false);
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
    std::fill (std::begin (pending->filteredEarly.used), std::end (pending->filteredEarly.used), false);

    for (auto* loaded : { current, outgoing })
        if (loaded != nullptr)
            for (auto& v : loaded->voices)
                v.known = v.inBlock = false;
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
    std::fill (std::begin (sums.used), std::end (sums.used), false);

    auto& early = pending->filteredEarly;
    for (const auto kind : { Sums::steady, Sums::ramp })
        if (early.used[kind])
            for (int ear = 0; ear < 2; ++ear)
                sums[kind][ear] = early.ears[kind][ear];

    std::fill (std::begin (early.used), std::end (early.used), false);

    for (auto* loaded : { fadingOut ? outgoing : nullptr, current })
        if (loaded != nullptr)
            for (auto& v : loaded->voices)
                if (v.inBlock)
                    filterVoice (*loaded, v, roleOf (loaded), wholeBlock, sums);

    alignas (SplitFft::alignment) float ears[Sums::numKinds][2][block];
    const float* steady[2] {}, *ramp[2] {};
    if (sums.used[Sums::steady])
    {
        earsOfBlock (sums.ears[Sums::steady], ears[Sums::steady][0], ears[Sums::steady][1]);
        steady[0] = ears[Sums::steady][0];
        steady[1] = ears[Sums::steady][1];
    }

    if (sums.used[Sums::ramp])
    {
        earsOfBlock (sums.ears[Sums::ramp], ears[Sums::ramp][0], ears[Sums::ramp][1]);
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
