#pragma once

#include "HrirSet.h"
#include "engine/OutputStage.h"
#include "space/Room.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

/**
    Places each voice for headphones: every voice is filtered, for each ear,
    by the head-related impulse response of its direction from the listener
    (the voice's x right, y up and z in front), from a measured set. The stage
    ties its units together per chunk:

    - DirectionFilters turns where a voice is into the measured directions
      around it and their weights, each ear's delay, and the filter mixed from
      their responses (blending into a centred sound near the listener);
    - a FractionalDelayLine per voice applies each ear's delay between
      samples, gliding over each chunk as the voice moves;
    - a PartitionedConvolution in blocks of 128 samples on the stream's grid
      filters what the ears hear. The voices' chunks are gathered into the
      block as they come, and the block is filtered when it is whole, or when
      the call ends before it is (with what it holds so far, and again once
      whole), so the stage adds no latency and costs one transform per voice
      and block wherever a host's blocks hold whole ones.

    Each voice keeps its filter, and no part of it ever changes at once: a
    change is faded in over the block it happens in, the filters crossfaded.
    The first partition, which carries nearly all of a response's energy,
    glides over four blocks at a time to the mix for where the voice will be
    at the glide's end; the later ones are mixed anew one at a time, in turn,
    for where the voice will be while they play. When the voice strays far
    from where its filter is heading (dragged by hand), the whole filter
    glides to where it is over one block; and the place the voice is heard
    from glides over its jumps (PlaceGlide), so that the delays and the
    filters follow a path without a step. The depth weights the level as in
    stereo; a voice straight in front is as loud as in stereo (see
    HrirSetBuilder's level).

    A set is handed over from any thread but the audio thread; it takes over
    at the next block, crossfaded over it from what played before (another
    set, or, until the first arrives, the stereo placement), and the set it
    replaces is freed off the audio thread. Nothing here takes heap memory or a lock
    on the audio thread.

    A room's reflections reach the ears from the ears' six speakers (see
    EarSpeakers): each ear's feed of each speaker, its delays for
    the reflections' own directions already applied, is filtered by that
    ear's response of the speaker's direction, fixed, with the voices' blocks.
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
    void flush() noexcept override;

    /** Audio thread, after the voices of the chunk: each ear's feeds of the
        ears' speakers over the chunk ([ear][speaker]), to be heard
        through the set that plays, dulled as that room's walls dull them.
        Only while one plays (getPlayingSet). */
    void addSpeakerFeeds (const float* const* feeds, int numSamples, juce::int64 streamPosition, Room) noexcept;

    /** Audio thread: the set the voices are heard through, or none yet. */
    const HrirSet* getPlayingSet() const noexcept;

    /** Any thread but the audio thread: a set for the prepared sample rate
        takes over at the next block. A set for another rate is dropped. */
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
    struct Pending;

    /** How a set's voices play in a block. */
    enum class Role { playing, fadingOut, fadingIn };

private:
    void addVoicesWithinBlock (const VoiceChunk*, int numVoices, int numSamples, int startInBlock,
                               float* const* channels) noexcept;
    void filterBlock (bool wholeBlock) noexcept;
    Role roleOf (const Loaded*) const noexcept;
    void takeOverIfOffered() noexcept;
    bool retire (Loaded*) noexcept;

    std::mutex offering;                     // between prepare() and offer(), never on the audio thread
    std::atomic<double> sampleRate { 0.0 };
    int numVoices = 0;

    Loaded* current = nullptr;
    Loaded* outgoing = nullptr;              // the one replaced, until it is retired
    bool fadingOut = false;                  // the replaced one fades out over this block
    bool fadingFromStereo = false, playedInStereo = false;
    std::atomic<Loaded*> offered { nullptr };
    std::atomic<bool> holdsSet { false };
    std::array<std::atomic<Loaded*>, 8> retired {};
    std::unique_ptr<Pending> pending;        // the block being filled: its pieces not yet played

    JUCE_DECLARE_NON_COPYABLE (BinauralOutputStage)
};
