#pragma once

#include "HrirSet.h"
#include "OutputStage.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

/**
    Places each voice for headphones: every voice is filtered, for each ear,
    by the head-related impulse response of its direction from the listener
    (the voice's x right, y up and z in front), from a measured set.

    - The response of a direction between measured ones mixes the aligned
      responses of the three measured directions around it, and its delay
      mixes their delays, apart: mixing responses whose onsets differ would
      comb-filter. Each ear's delay is applied to the voice's sound before
      the ear's filter, by a delay line read between samples (four-point
      Lagrange); a delay that moves from one chunk to the next is crossfaded.
    - The filters are a uniformly partitioned convolution in blocks of 64
      samples on the stream's grid; a block being filled is transformed with
      what it holds so far, so the stage adds no latency (the renderer cuts
      its chunks on the grid). Both ears' inputs of a voice share a forward
      transform; all voices' spectra are summed and both ears come out of one
      inverse transform.
    - Each voice keeps its mixed filter. The first two partitions, which
      carry nearly all of a response's energy, are mixed anew every chunk;
      the later ones one a chunk, in turn. When the direction jumps further
      than an orbit moves it, the chunk is rendered with the old filter and
      the new, wholly mixed, and crossfaded, so that a voice dragged across
      the sphere does not click.
    - Within a small distance of the listener a direction means little: the
      filters and delays blend smoothly towards a centred sound (the same
      impulse and delay in both ears) there.
    - The depth weights the level as in stereo; a voice straight in front is
      as loud as in stereo (see HrirSet's normalisation).

    A set is handed over from any thread but the audio thread; it takes over
    at the next chunk, crossfaded from what played before (another set, or,
    until the first arrives, the stereo placement), and the set it replaces
    is freed off the audio thread. Nothing here takes heap memory or a lock
    on the audio thread.
*/
class BinauralOutputStage final : public OutputStage
{
public:
    BinauralOutputStage();
    ~BinauralOutputStage() override;

    void prepare (double sampleRate, int numVoices) override;
    void reset() noexcept override;
    void addVoices (const VoiceChunk*, int numVoices, int numSamples, juce::int64 streamPosition,
                    float* const* channels, int numChannels) noexcept override;
    int getBlockGrid() const noexcept override { return HrirSet::blockSize; }

    /** Any thread but the audio thread: a set for the prepared sample rate
        takes over at the next chunk. A set for another rate is dropped. */
    void offer (std::unique_ptr<HrirSet>);

    /** Any thread but the audio thread: frees the sets the audio thread has let go of. */
    void freeRetiredSets();

    /** The sample rate the stage was prepared for. */
    double getSampleRate() const noexcept { return sampleRate; }

    /** Whether a set for the prepared rate plays or has been handed over. */
    bool hasSet() const noexcept { return holdsSet.load(); }

    /** Whether a set has been handed over and not yet taken over. */
    bool hasSetWaiting() const noexcept { return offered.load() != nullptr; }

    struct Loaded;
    struct Sums;

private:
    void addVoicesWithinBlock (const VoiceChunk*, int numVoices, int numSamples, int startInBlock,
                               float* const* channels) noexcept;
    void takeOverIfOffered() noexcept;
    bool retire (Loaded*) noexcept;

    std::mutex offering;                     // between prepare() and offer(), never on the audio thread
    std::atomic<double> sampleRate { 0.0 };
    int numVoices = 0;

    Loaded* current = nullptr;
    Loaded* outgoing = nullptr;              // the one being crossfaded from, for one chunk
    bool fadingFromStereo = false, playedInStereo = false;
    std::atomic<Loaded*> offered { nullptr };
    std::atomic<bool> holdsSet { false };
    std::array<std::atomic<Loaded*>, 8> retired {};

    JUCE_DECLARE_NON_COPYABLE (BinauralOutputStage)
};
