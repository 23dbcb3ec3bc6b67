#pragma once

#include "AmbisonicOutputStage.h"
#include "Space.h"
#include "StereoOutputStage.h"
#include "space/head/HeadGlide.h"
#include "space/head/HeadOrientationHandOver.h"
#include "space/binaural/BinauralOutputStage.h"
#include "space/room/RoomStage.h"

#include <atomic>

/**
    The output stage the processor gives its voices: it places them as the
    space setting asks, in stereo, for headphones or as ambisonics, as far as
    the output's channels allow: headphones need two channels and ambisonics
    four; on fewer, the voices are placed in stereo. The stage is chosen once
    for each render call, and one chosen anew starts afresh.

    In a room (see RoomStage), the stage places each voice's direct sound, and
    the room adds its reflections and reverberation in the same space. In
    the dry room, the voices go straight to the stage.

    For headphones and ambisonics, each voice (and each of its reflections)
    is placed where it lies seen from the listener's head, whose orientation
    glides towards the last one set (HeadGlide), so that the voices stay
    where they are in the room while the head turns. Stereo takes no notice
    of the head, and a straight head changes no sample.
*/
class SpatialOutputStage final : public OutputStage
{
public:
    /** Any thread: how the voices are placed from the next render call on. */
    void setSpace (Space newSpace) noexcept { space.store (newSpace); }
    Space getSpace() const noexcept { return space.load(); }

    /** Any thread: the room the voices are heard in from the next chunk on. */
    void setRoom (Room room) noexcept { roomStage.setRoom (room); }
    Room getRoom() const noexcept { return roomStage.getRoom(); }

    /** Any thread but the audio thread: which way the listener's head faces
        (a tracker's last word, or straight ahead). */
    void setHeadOrientation (const HeadOrientation& head) noexcept { headHandOver.set (head); }
    HeadOrientation getHeadOrientation() const noexcept { return headHandOver.get ({}); }

    /** The stage that places voices for headphones, which takes sets of responses. */
    BinauralOutputStage& getBinauralStage() noexcept { return binaural; }

    void prepare (double sampleRate, int numVoices) override;
    void beginCall (int numChannels) noexcept override;
    void addVoices (const VoiceChunk*, int numVoices, int numSamples, juce::int64 streamPosition,
                    float* const* channels, int numChannels) noexcept override;
    void flush() noexcept override;
    int getBlockGrid() const noexcept override { return chosen->getBlockGrid(); }
    bool isRinging() const noexcept override { return roomStage.isRinging(); }

private:
    OutputStage& stageFor (int numChannels) noexcept;
    RoomStage::Destination roomDestination (float* const* channels, int numChannels) noexcept;
    void turnHead (juce::int64 streamPosition, int numSamples) noexcept;
    const VoiceChunk* seenFromHead (const VoiceChunk*, int numVoices) noexcept;

    std::atomic<Space> space { Space::stereo };
    StereoOutputStage stereo;
    AmbisonicOutputStage ambisonic;
    BinauralOutputStage binaural;
    OutputStage* chosen = &stereo;
    RoomStage roomStage;

    HeadOrientationHandOver headHandOver;
    HeadGlide headGlide;
    HeadRotation headRotation;            // the head's turn over the chunk being placed, for all but stereo
    juce::int64 headGlidedUntil = 0;      // the stream position the glide has reached
    std::array<VoiceChunk, RoomStage::maxChunksPerCall> turnedChunks {};
};
