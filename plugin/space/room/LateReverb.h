#pragma once

#include "UnrolledOnePole.h"
#include "space/Room.h"

#include <array>
#include <vector>

/**
    A room's late reverberation: a feedback delay network of sixteen lines
    whose lengths spread from the room's earliest reflection to two and a half
    times it, mixed after each pass by an orthogonal (Hadamard) matrix, so
    that its echoes thicken into a smooth tail. Each line loses on each pass
    what makes the tail fall 60 dB in the room's reverberation time, more at
    high frequencies than at low (a one-pole low-pass per line, fitted at
    500 Hz and 2 kHz). Its input is first smeared by three allpass filters in a
    row, so that each line's first echo comes as a short burst rather than a
    click, and the tail's onset is as smooth as its body.

    Its outputs are different rows of the mixed lines, so that they are
    uncorrelated, as a diffuse field makes the two ears or the channels of an
    ambisonic field: two outputs for the ears or two speakers, or as many as
    an ambisonic order has, each weighted as a diffuse field weights it
    (SN3D: an order-n channel carries 1 / (2n + 1) of the omnidirectional
    one's power).

    The level is set so that a voice at the room's critical distance (where
    its direct sound is as loud as the reverberation, 0.057 sqrt(V / T) m)
    hears the two alike. Every line is longer than a chunk, so that a chunk is
    worked through line by line, as vector code. Nothing here takes heap
    memory but prepare.
*/
class LateReverb
{
public:
    static constexpr int numLines = 16;

    /** Not on the audio thread: room for every room's lines at a rate, and
        each room's level measured there. */
    void prepare (double sampleRate);

    /** Audio thread: the room it makes the reverberation of from now on, its
        lines emptied. The dry room makes none. */
    void setRoom (Room) noexcept;

    /** Audio thread: empties the lines. */
    void clear() noexcept;

    /** Audio thread: a chunk of its input (the sum of the voices), and its
        outputs added into channels, their level moving over the chunk from
        `levelFrom` to `levelTo` (a room fading in or out): 1 channel (their
        sum), 2 (ears or speakers), or the channels of an ambisonic order (4,
        9 or 16). */
    void process (const float* input, int numSamples, float* const* channels, int numChannels,
                  float levelFrom = 1.0f, float levelTo = 1.0f) noexcept;

    /** The seconds after its last input until its tail has fallen 90 dB. */
    float ringSeconds() const noexcept;

private:
    struct Design
    {
        std::array<int, numLines> lengths {};
        std::array<UnrolledOnePole, numLines> loss {};  // each line's loss filter: y[n] = gain x[n] + pole y[n - 1]
        float level = 0.0f;                             // the input's gain, for the room's level
        float decay = 0.0f;                             // seconds, at 500 Hz
    };

    static Design design (Room, double sampleRate);
    void allocateFor (const Design&);
    void run (const Design&, const float* input, int numSamples, float* const* channels, int numChannels,
              float levelFrom, float levelTo) noexcept;

    /** An allpass filter of a delay longer than a chunk, so that a chunk is one vector loop. */
    struct Allpass
    {
        std::vector<float> in, out;   // the last `delay` samples of its input and its output, as rings
        int delay = 0, at = 0;
    };

    void prepareDiffusers (double sampleRate);
    void diffuse (float* samples, int numSamples) noexcept;

    std::array<Design, 3> designs;
    std::array<Allpass, 3> diffusers;
    const Design* current = nullptr;

    // Each line's delay buffer (as long as the longest line of any room), where
    // it writes next, and the last output of each line's loss filter.
    std::vector<float> buffers;
    int lineSize = 0;
    std::array<int, numLines> writeAt {};
    std::array<float, numLines> lossState {};
};
