#pragma once

#include "EarSpeakers.h"
#include "RoomAcoustics.h"
#include "UnrolledOnePole.h"
#include "VirtualSpeakers.h"
#include "engine/ChunkLoops.h"
#include "engine/OutputStage.h"
#include "space/PlaceGlide.h"
#include "space/head/HeadOrientation.h"

#include <algorithm>
#include <array>
#include <vector>

class HrirSet;

/**
    Each voice's first reflections off the room's six walls (image sources).
    A voice's sound goes into a delay line of its own; each reflection is read
    from there at its delay after the direct sound, and placed by its
    direction on buses: two speakers, panned by its left-right position; the
    virtual speakers around its direction (see VirtualSpeakers), for
    ambisonics; or, for headphones, each ear's feed of the nearest of the
    ears' six speakers (see EarSpeakers), read once for each ear with that
    ear's own delay and level for the direction, as the head responses that
    play measured them, so that a reflection reaches the two ears as far
    apart in time, and as unlike in level, as a sound from there does. The
    buses are then dulled as the walls dull the reflections (a gentle
    one-pole low-pass; the ears' feeds by SpeakerFilters, into which it is
    folded).

    Where a voice's reflections come from is worked out anew every few
    milliseconds (a segment), from where the voice is heard (PlaceGlide: it
    follows the voice, gliding over its jumps), and each reflection's delays
    and gains glide there in a straight line, sample by sample, over the
    next segment: they follow a segment late, less than the ear resolves
    of where a reflection comes from, never step, and shift in pitch as a
    moving voice's reflections do. The reflections are read between samples by
    linear interpolation, which their walls' dulling leaves nothing to lose.

    The voices' chunks go into their lines as they come, and what they
    reflect is read a window of chunks at a time (before a voice's
    reflections are aimed anew, and when the window ends): for the ears, a
    binaural block, whose feeds are filtered when it is whole, and for the
    virtual speakers as many samples, so that each read's set-up is paid
    once for two chunks; for stereo, each chunk. The reads onto the ears and
    the virtual speakers follow a moving delay exactly, sample by sample;
    stereo's crossfade the reads at the run's two ends, which over a chunk
    is as good.

    A voice's line runs on through a new note, so that the reflections of
    the note before are still heard; a voice gone silent rings on until its
    line is empty. Nothing here takes heap memory but prepare.
*/
class EarlyReflections
{
public:
    /** What the buses are: one channel; two speakers; the virtual speakers'
        feeds; or each ear's feeds of the ears' speakers ([ear][speaker]). */
    enum class Target { mono, stereo, speakers, ears };

    static constexpr int numWalls = 6;
    static constexpr int maxBuses = std::max (VirtualSpeakers::count, 2 * EarSpeakers::count);
    static int numBuses (Target) noexcept;

    /** The longest window read at once, and a target's: the binaural
        stage's block for the ears (a window never crosses one), as many
        samples for the virtual speakers, a chunk for the rest. */
    static constexpr int maxWindow = 2 * Chunk::maxSamples;
    static int windowFor (Target) noexcept;

    /** How often (seconds) a voice's reflections are worked out anew: often
        enough that a voice on the fastest orbit (0.47 turns a second) moves
        less than 6 degrees from one aim to the next, seldom enough that the
        aim (a search among the head's directions for each reflection) costs
        little. */
    static constexpr double segmentSeconds = 0.032;

    /** Not on the audio thread: lines long enough for every room at a rate. */
    void prepare (double sampleRate, int numVoices);

    /** Audio thread: the room the reflections come from; every line is emptied. */
    void setRoom (const RoomAcoustics&) noexcept;

    /** Audio thread: every line emptied, every voice and bus starting afresh. */
    void reset() noexcept;

    /** Audio thread: the voices' chunks into their lines, `offset` samples
        into the window. Their reflections are read into the target's buses
        (EarSpeakers::count feeds per ear for the ears, the left ear's
        first; each at the window's first sample) by the end of the window.
        For the ears, `head` gives each ear's delay for a direction. A target
        other than the one before starts every voice afresh (a window is
        read before its target changes). */
    void addVoices (const OutputStage::VoiceChunk*, int numChunks, int numSamples, int offset, Target,
                    const HrirSet* head, float* const* buses) noexcept;

    /** Audio thread, once for each chunk after its voices: the voices heard
        before but not in this chunk ring on, fed silence. */
    void finishChunk (int numSamples, int offset, Target, const HrirSet* head, float* const* buses) noexcept;

    /** Audio thread, once the window's chunks are in (at most windowFor the
        target): every voice's reflections not yet read are read into the
        buses, which are then dulled as the walls dull the sound (but the
        ears': see SpeakerFilters). */
    void finishWindow (int numSamples, Target, float* const* buses) noexcept;

    /** Audio thread: the listener's turn, which the reflections on the
        virtual speakers and the ears take from their next aim on (each
        reflection's direction is seen from the head; stereo's pan is not). */
    void setHeadRotation (const HeadRotation& h) noexcept { headTurn = h; }

    /** Whether any voice's line still holds sound to be heard. */
    bool isRinging() const noexcept;

private:
    /** A reflection's delays (samples after the direct sound: each ear's, or
        both in the first) and gains on the buses, and how far each moves in
        a sample while the segment lasts. */
    struct Reflection
    {
        std::array<float, 2> delays {}, delaySteps {};
        std::array<std::array<float, VirtualSpeakers::count>, 2> gains {}, gainSteps {};   // [ear][bus]: each ear's own for the ears, all in the first for the rest
        std::array<int, 6> buses {};          // the buses whose gains are not nought, or will not be
        int numBuses = 0;
        int speakerTriangle = 0, headTriangle = 0;
    };

    struct Voice
    {
        std::vector<float> ring;              // a GuardedRing, so that any run reads straight
        int written = 0;
        PlaceGlide place;
        std::array<Reflection, numWalls> reflections;
        int segmentDone = 0;                  // samples of the segment written; at its length the reflections are worked out anew
        int glideLeft = 0;                    // samples still to be read gliding to the segment's aim
        int unread = 0;                       // the last samples written whose reflections are still to be read
        int silentSamples = 0;
        bool known = false, heard = false;
    };

    void addVoice (Voice&, const float* signal, const VoicePosition&, int numSamples, int offset, const HrirSet* head,
                   float* const* buses) noexcept;
    void readUnread (Voice&, int ringEnd, int busEnd, float* const* buses) noexcept;
    void readReflections (Voice&, int ringStart, int busOffset, int numSamples, float* const* buses, bool gliding) noexcept;
    void aimReflections (Voice&, const VoicePosition& heardAt, const HrirSet* head, bool fresh) noexcept;
    void startTarget (Target) noexcept;

    double sampleRate = 48000.0;
    float maxDelay = 0.0f;                    // samples: the longest read a line allows
    int ringSize = 0, segmentSamples = 1;
    const RoomAcoustics* room = nullptr;
    Target target = Target::stereo;
    UnrolledOnePole wallLoss;                 // the walls' dulling, a gentle low-pass
    std::array<float, maxBuses> dulled {};    // its state on each bus
    VirtualSpeakers speakers;
    HeadRotation headTurn;
    std::vector<Voice> voices;
};
