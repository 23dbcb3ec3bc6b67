#include "BinauralOutputStage.h"
#include "CentreBlend.h"
#include "ChunkLoops.h"
#include "DistanceGain.h"
#include "SplitFft.h"
#include "StereoOutputStage.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr int block = HrirSet::blockSize;
    constexpr int bins = HrirSet::numBins;
    constexpr int fftSize = HrirSet::fftSize;

    // The filters move without a crossfade while every corner's weight moves
    // less than this in a chunk (an orbit moves a small fraction of it).
    constexpr float largestSmoothWeightStep = 0.05f;

    // The first partitions of a voice's filter, which carry nearly all of its
    // sound, are mixed anew every chunk; the later ones one a chunk, in turn.
    // (Leaving the later ones twice as long doubles the error of a sweep
    // against filters made for every sample; mixing them all every chunk
    // halves it and costs a third more.)
    constexpr int mixedEveryChunk = 2;

    // The level of the centred sound's impulse in each ear: the two ears'
    // powers add up to the voice's own, as straight ahead.
    constexpr float centredLevel = 0.70710678f;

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

        // The voice's filter, [ear][partition], and the next partition to mix anew.
        std::vector<Spectrum> filter;
        int nextToMix = 1;

        // The voice's sound, weighted by its depth, for the ears' delays: a ring
        // of lineSize samples kept twice over, so that any span of it can be
        // read straight through without wrapping.
        std::vector<float> line;
        int written = 0;

        // The corners and weights of the voice's direction, its share of the
        // direction against the centre, and each ear's delay, at the last chunk.
        SphereTriangulation::Weights weights;
        float share = 1.0f;
        std::array<float, 2> delays {};

        bool known = false;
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
            v.line.assign (2 * (size_t) lineSize, 0.0f);
        }
    }

    std::unique_ptr<HrirSet> set;
    std::vector<Voice> voices;
    int numPartitions = 0, lineSize = 0;
};

/** The voices' filtered spectra, summed over the chunk for both ears: what
    plays through the chunk, what fades out over it and what fades in. */
struct BinauralOutputStage::Sums
{
    enum Kind { steady, fadingOut, fadingIn, numKinds };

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

    /** Mixes one partition of the voice's filter, for both ears, from the
        corners' spectra: weighted by their weights times the share of the
        direction, and, in the first partition, the centred sound's flat
        impulse for the rest. */
    QELVANE_VECTOR_CLONES void mixPartition (const HrirSet& set, const SphereTriangulation::Weights& w, float share,
                                             int partition, Spectrum* filter) noexcept
    {
        const auto wa = share * w.weights[0], wb = share * w.weights[1], wc = share * w.weights[2];

        for (int ear = 0; ear < 2; ++ear)
        {
            const auto* a = set.spectrum (w.corners[0], ear, partition);
            const auto* b = set.spectrum (w.corners[1], ear, partition);
            const auto* c = set.spectrum (w.corners[2], ear, partition);
            auto* out = filter[ear * set.getNumPartitions() + partition].values;

            for (int k = 0; k < 2 * bins; k += binsPerVector)
                binsAt (out + k) = wa * binsAt (a + k) + wb * binsAt (b + k) + wc * binsAt (c + k);

            if (partition == 0)
            {
                const auto centre = (1.0f - share) * centredLevel;
                for (int k = 0; k < bins; ++k)
                    out[k] += centre;
                out[bins] += centre;   // the Nyquist bin
            }
        }
    }

    /** sum += the voice's input spectra times its filter, over the partitions,
        for both ears: the first partition takes the block being filled, each
        later one the block that many blocks before. */
    QELVANE_VECTOR_CLONES void multiplyAccumulate (const Voice& v, int numPartitions, Spectrum (&sum)[2]) noexcept
    {
        const auto* history = v.history.data();
        const auto* filter = v.filter.data();
        auto slotOf = [&] (int p) { return v.current >= p ? v.current - p : v.current - p + numPartitions; };

        for (int k = 0; k < bins; k += binsPerVector)
        {
            // The four products of each bin apart, so that the first bin, which
            // holds two real ones (DC and Nyquist), can take its own two.
            Bins reRe[2] {}, imIm[2] {}, reIm[2] {}, imRe[2] {};

            for (int p = 0; p < numPartitions; ++p)
            {
                const auto slot = slotOf (p);
                for (int ear = 0; ear < 2; ++ear)
                {
                    const auto* x = history[ear * numPartitions + slot].values;
                    const auto* h = filter[ear * numPartitions + p].values;
                    const auto xRe = binsAt (x + k), xIm = binsAt (x + bins + k);
                    const auto hRe = binsAt (h + k), hIm = binsAt (h + bins + k);
                    reRe[ear] += xRe * hRe;
                    imIm[ear] += xIm * hIm;
                    reIm[ear] += xRe * hIm;
                    imRe[ear] += xIm * hRe;
                }
            }

            for (int ear = 0; ear < 2; ++ear)
            {
                auto* re = sum[ear].values + k;
                auto* im = sum[ear].values + bins + k;
                const auto dc = re[0] + reRe[ear][0], nyquist = im[0] + imIm[ear][0];
                binsAt (re) += reRe[ear] - imIm[ear];
                binsAt (im) += reIm[ear] + imRe[ear];

                if (k == 0)
                {
                    re[0] = dc;
                    im[0] = nyquist;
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

    /** Adds both ears' outputs for the samples of a block from `from` on, from
        their spectra, into the channels: one inverse transform, the left ear
        in its real part and the right in its imaginary part. Faded in or out
        over the samples, or not. */
    QELVANE_VECTOR_CLONES void addEars (const Spectrum (&ears)[2], int from, int numSamples, BinauralOutputStage::Sums::Kind kind,
                  float* const* channels) noexcept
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
        const auto step = 1.0f / (float) numSamples;
        for (int i = 0; i < numSamples; ++i)
        {
            const auto t = (float) (i + 1) * step;
            const auto gain = scale * (kind == BinauralOutputStage::Sums::fadingOut ? 1.0f - t
                                     : kind == BinauralOutputStage::Sums::fadingIn ? t : 1.0f);
            channels[0][i] += gain * outRe[block + from + i];
            channels[1][i] += gain * outIm[block + from + i];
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


    /** One voice's chunk through a set, its filtered spectra added to the sums:
        to those that fade out with a set being replaced (which keeps its filters
        meanwhile), to those that fade in with a set taking over, or as it moves. */
    void renderVoice (BinauralOutputStage::Loaded& loaded, const OutputStage::VoiceChunk& chunk, int numSamples,
                      int startInBlock, BinauralOutputStage::Sums& sums, BinauralOutputStage::Sums::Kind fade) noexcept
    {
        using Sums = BinauralOutputStage::Sums;

        if (! juce::isPositiveAndBelow (chunk.voiceIndex, (int) loaded.voices.size()))
            return;

        const auto& set = *loaded.set;
        const auto partitions = loaded.numPartitions;
        auto& v = loaded.voices[(size_t) chunk.voiceIndex];
        const auto known = v.known && ! chunk.startsNote;

        if (! known)
        {
            // A new note owes nothing to the note before; its blocks keep the stream's grid.
            std::fill (&v.window.ears[0][0], &v.window.ears[1][fftSize], 0.0f);
            std::fill (v.history.begin(), v.history.end(), Spectrum {});
            std::fill (v.line.begin(), v.line.end(), 0.0f);
            v.current = 0;
            v.nextToMix = std::min (mixedEveryChunk, partitions - 1);
        }

        // The voice's direction in the set's axes (front, left, up), and how near the centre.
        const auto& at = chunk.placement.last;
        const auto distance = std::sqrt (at.x * at.x + at.y * at.y + at.z * at.z);
        const auto direction = distance > 1.0e-6f ? HrirSet::Direction { at.z / distance, -at.x / distance, at.y / distance }
                                                  : HrirSet::Direction { 1.0, 0.0, 0.0 };
        const auto weights = set.locate (direction, known ? v.weights.triangle : 0);
        const auto share = CentreBlend::directionalShare (distance);

        std::array<float, 2> delays {};
        for (int ear = 0; ear < 2; ++ear)
        {
            float d = 0.0f;
            for (int c = 0; c < 3; ++c)
                d += weights.weights[(size_t) c] * set.delay (weights.corners[(size_t) c], ear);
            delays[(size_t) ear] = set.getCentreDelay() + share * (d - set.getCentreDelay());
        }

        if (! known)
            v.delays = delays;

        // The sound into the delay line, and each ear's input read from it at the
        // ear's delay; a delay that moved since the chunk before is crossfaded from
        // the old one, which for the small steps of an orbit (a fifth of a sample)
        // differs from a sweep by about -54 dB at 5 kHz.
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

        transformInputs (v.window, v.history[(size_t) v.current], v.history[(size_t) (partitions + v.current)]);

        auto mixAll = [&]
        {
            for (int p = 0; p < partitions; ++p)
                mixPartition (set, weights, share, p, v.filter.data());
        };

        if (! known)
        {
            mixAll();
            multiplyAccumulate (v, partitions, sums[fade]);
        }
        else if (fade == Sums::fadingOut)
        {
            multiplyAccumulate (v, partitions, sums[Sums::fadingOut]);
        }
        else if (fade == Sums::fadingIn || weightChange (v.weights, v.share, weights, share) > largestSmoothWeightStep)
        {
            // Moved far: the old filter fades out over the chunk while the new fades in.
            // (A voice of a set taking over fades in as a whole.)
            if (fade != Sums::fadingIn)
                multiplyAccumulate (v, partitions, sums[Sums::fadingOut]);

            mixAll();
            multiplyAccumulate (v, partitions, sums[Sums::fadingIn]);
        }
        else
        {
            // The first partitions, which carry nearly all of the sound, follow the
            // voice every chunk; the later ones in turn.
            for (int p = 0; p < std::min (partitions, mixedEveryChunk); ++p)
                mixPartition (set, weights, share, p, v.filter.data());

            if (partitions > mixedEveryChunk)
            {
                mixPartition (set, weights, share, v.nextToMix, v.filter.data());
                v.nextToMix = v.nextToMix + 1 < partitions ? v.nextToMix + 1 : mixedEveryChunk;
            }

            multiplyAccumulate (v, partitions, sums[Sums::steady]);
        }

        // A whole block: it becomes the block before, and the next slot takes the next one.
        if (startInBlock + numSamples == block)
        {
            for (auto& ear : v.window.ears)
            {
                std::copy (ear + block, ear + fftSize, ear);
                std::fill (ear + block, ear + fftSize, 0.0f);
            }

            v.current = v.current + 1 < partitions ? v.current + 1 : 0;
        }

        v.weights = weights;
        v.share = share;
        v.delays = delays;
        v.known = true;
    }
}

//==============================================================================
BinauralOutputStage::BinauralOutputStage() = default;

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
    fadingFromStereo = playedInStereo = false;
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
    // The crossfade of the chunk before is over.
    if (outgoing != nullptr && retire (outgoing))
        outgoing = nullptr;

    fadingFromStereo = false;

    if (outgoing != nullptr || offered.load (std::memory_order_acquire) == nullptr)
        return;

    // Took over here, freed elsewhere: what is replaced is crossfaded for one chunk, then retired.
    auto* next = offered.exchange (nullptr, std::memory_order_acq_rel);
    outgoing = current;
    fadingFromStereo = current == nullptr && playedInStereo;
    current = next;
}

void BinauralOutputStage::reset() noexcept
{
    for (auto* loaded : { current, outgoing })
        if (loaded != nullptr)
            for (auto& v : loaded->voices)
                v.known = false;
}

void BinauralOutputStage::addVoices (const VoiceChunk* chunks, int numChunks, int numSamples, juce::int64 streamPosition,
                                     float* const* channels, int numChannels) noexcept
{
    takeOverIfOffered();

    // Until a set has arrived, and on a single channel, voices are placed as stereo places them.
    if (current == nullptr || numChannels < 2)
    {
        playedInStereo = numChunks > 0;
        for (int v = 0; v < numChunks; ++v)
            StereoOutputStage::addVoice (chunks[v].signal, chunks[v].placement, numSamples, channels, numChannels);
        return;
    }

    const auto startInBlock = (int) (streamPosition % block);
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
    if (fadingFromStereo)
    {
        // The stereo placement fades out while the set fades in.
        alignas (Chunk::alignment) float faded[Chunk::maxSamples];
        for (int v = 0; v < numChunks; ++v)
        {
            for (int i = 0; i < numSamples; ++i)
                faded[i] = chunks[v].signal[i] * (1.0f - (float) (i + 1) / (float) numSamples);
            StereoOutputStage::addVoice (faded, chunks[v].placement, numSamples, channels, 2);
        }
    }

    Sums sums;
    const auto arriving = outgoing != nullptr || fadingFromStereo ? Sums::fadingIn : Sums::steady;

    for (int v = 0; v < numChunks; ++v)
    {
        if (outgoing != nullptr)
            renderVoice (*outgoing, chunks[v], numSamples, startInBlock, sums, Sums::fadingOut);

        renderVoice (*current, chunks[v], numSamples, startInBlock, sums, arriving);
    }

    for (const auto kind : { Sums::steady, Sums::fadingOut, Sums::fadingIn })
        if (sums.used[kind])
            addEars (sums.ears[kind], startInBlock, numSamples, kind, channels);
}
