#pragma once

#include "EarlyReflections.h"
#include "LateReverb.h"
#include "RoomAcoustics.h"
#include "engine/ChunkLoops.h"
#include "engine/OutputStage.h"
#include "space/head/HeadOrientation.h"

#include <array>
#include <atomic>

class BinauralOutputStage;

/**
    The room the voices are heard in, around whichever stage places them.
    In a room, the stage is given each voice's direct sound, weighted by how
    far the voice is (RoomAcoustics::directGain, in place of the depth's
    gain), and this adds what the room makes of the voices: their first
    reflections (EarlyReflections), gathered on two speakers, on the room's
    virtual speakers for ambisonics or, for headphones, on each ear's feeds
    of the ears' speakers; and the late reverberation (LateReverb) of all
    voices together, for the ears, the two speakers or the ambisonic
    channels.

    A chunk's voices may come in more than one call; what the room makes of
    them is added once the chunk is whole: when the next one begins, or the
    render call ends (flush). The reflections are added a window of chunks
    at a time (for headphones a binaural block, and as many samples for
    ambisonics: see EarlyReflections), closed on the window's grid, when
    the next chunk would not fit, and when the call ends. While the room still rings after the last voice, it
    wants chunks without voices (isRinging).

    A change of room fades the room out (what its reflections and
    reverberation give out, and its law of the direct sound, back to the
    depth's gain) and the new one in (what goes into them, and its law),
    over 20 ms each; without a room, and with nothing fading, the
    voices pass as if there were none. Nothing here takes heap memory or a
    lock on the audio thread but prepare.
*/
class RoomStage
{
public:
    /** Where the room's sound goes in a chunk: its kind of buses, the
        channels and, for the ears, the binaural stage that hears the virtual
        speakers (and the set whose delays the reflections take). */
    struct Destination
    {
        static constexpr int maxChannels = 16;

        EarlyReflections::Target target = EarlyReflections::Target::stereo;
        std::array<float*, maxChannels> channels {};   // each at the chunk's first sample (the caller's array changes)
        int numChannels = 0;
        BinauralOutputStage* binaural = nullptr;
        HeadRotation head;   // the listener's turn, which the reflections' directions take (not stereo's)
    };

    /** Any thread: the room from the next chunk on. */
    void setRoom (Room r) noexcept { requested.store (r); }
    Room getRoom() const noexcept { return requested.load(); }

    /** How long the room rings after a voice has stopped: nothing for the dry room. */
    static double ringSeconds (Room);

    /** Not on the audio thread. */
    void prepare (double sampleRate, int numVoices);

    /** Audio thread: the voices start afresh (their stage was changed). */
    void reset() noexcept;

    /** Audio thread: begins a chunk of samples; false when no room is heard
        in it (the voices then go to their stage as they are). */
    bool beginChunk (juce::int64 streamPosition, int numSamples, const Destination&) noexcept;

    /** Audio thread: a chunk has begun and is not yet finished. */
    bool hasChunk() const noexcept { return chunkOpen; }
    juce::int64 getChunkPosition() const noexcept { return chunkPosition; }

    /** Audio thread, within a chunk: the voices as their stage is to hear
        them, their direct sound weighted by their distance (valid until the
        next call); at most maxChunksPerCall. */
    static constexpr int maxChunksPerCall = 16;
    const OutputStage::VoiceChunk* directSound (const OutputStage::VoiceChunk*, int numChunks) noexcept;

    /** Audio thread, within a chunk: the voices' reflections and their share
        of the reverberation. For the ears, the playing set gives the delays. */
    void addVoices (const OutputStage::VoiceChunk*, int numChunks) noexcept;

    /** Audio thread: the chunk's reverberation added to its destination,
        and the reflections of the window it ends; a room faded out gives
        way to the next. */
    void finishChunk() noexcept;

    /** Audio thread, when a render call ends: the chunk, and the window, finished. */
    void flush() noexcept;

    /** Audio thread: the room still has sound to add, or a change to fade. */
    bool isRinging() const noexcept;

private:
    void startRoom (Room) noexcept;
    void openWindow() noexcept;
    void finishWindow() noexcept;
    bool isFadingIn() const noexcept;
    const HrirSet* headForEars (const Destination&) const noexcept;
    std::array<float*, EarlyReflections::maxBuses> busesToWrite() noexcept;

    std::atomic<Room> requested { Room::dry };
    Room playing = Room::dry, wanted = Room::dry;
    const RoomAcoustics* acoustics = &RoomAcoustics::of (Room::dry);
    double sampleRate = 48000.0;

    // The room's share of the sound: 0 without it, 1 with it, and how far it moves in a chunk.
    float level = 0.0f, levelFrom = 0.0f;
    float fadeStep = 0.0f;

    EarlyReflections reflections;
    LateReverb reverb;

    // Each voice's direct gain at the end of its last chunk.
    struct VoiceGain
    {
        float gain = 1.0f;
        bool known = false;
    };
    std::vector<VoiceGain> directGains;

    // The chunk being gathered.
    bool chunkOpen = false, voicesInChunk = false;
    juce::int64 chunkPosition = 0;
    int chunkSamples = 0;
    Destination destination;
    int silentSamples = 0, ringSamples = 0;

    // The window of chunks whose reflections are being gathered: where it
    // starts, its chunks' destination, and what fades them out over it.
    bool windowOpen = false;
    juce::int64 windowPosition = 0;
    int windowSamples = 0;
    Destination window;
    float windowOutFrom = 1.0f, windowOutTo = 1.0f;
    bool windowFadingOut = false;

    alignas (Chunk::alignment) std::array<std::array<float, EarlyReflections::maxWindow>, EarlyReflections::maxBuses> buses {};
    alignas (Chunk::alignment) std::array<float, Chunk::maxSamples> send {};
    alignas (Chunk::alignment) std::array<std::array<float, Chunk::maxSamples>, maxChunksPerCall> direct {};
    std::array<OutputStage::VoiceChunk, maxChunksPerCall> directChunks {};
    alignas (Chunk::alignment) std::array<std::array<float, Chunk::maxSamples>, maxChunksPerCall> fadingIn {};
    std::array<OutputStage::VoiceChunk, maxChunksPerCall> fadingInChunks {};
};
