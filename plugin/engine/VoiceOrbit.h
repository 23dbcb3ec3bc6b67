#pragma once

#include "ChunkLoops.h"
#include "VoicePosition.h"

#include <array>

/**
    A voice's path around the listener. The voice circles the listener at the
    orbit speed, rising and falling with an elevation of 0.9 sin (0.63 angle +
    0.91 index) radians; "spread" scales the circle and "depth" squeezes it
    front to back. The voices start their orbits a golden angle apart.

    Within a turn every sample's position comes from the angle where the chunk
    starts, turned by k steps from a table shared by all voices (they all turn
    at the same speed): no library trigonometry per sample. The start's own
    sines and cosines are carried from chunk to chunk and taken afresh at each
    turn, where the angle wraps and the elevation jumps, so that the jump lands
    on the same sample as when every angle is computed on its own. Accurate to
    a few units of a float's last place per sample.
*/
class VoiceOrbit
{
public:
    /** The voices start their orbits this far apart: the golden angle, pi * (3 - sqrt 5). */
    static constexpr double goldenAngle = 2.399963229728653;

    /** The sines and cosines of 0 to Chunk::maxSamples orbit steps, and of the
        elevation's share of them, for one orbit speed: in double to carry the
        orbit from chunk to chunk, in float for the samples within one. */
    class StepTable
    {
    public:
        /** Rebuilds the table if the step (radians per sample) has changed. */
        void update (double newStep);

        double getStep() const noexcept { return step; }

    private:
        friend class VoiceOrbit;

        static constexpr size_t numSteps = (size_t) Chunk::maxSamples + 1;
        double step = -1.0;
        std::array<double, numSteps> cosPhi {}, sinPhi {}, cosTheta {}, sinTheta {};
        alignas (Chunk::alignment) std::array<float, numSteps> cosPhiF {}, sinPhiF {}, cosThetaF {}, sinThetaF {};
    };

    explicit VoiceOrbit (int index) noexcept : voiceIndex (index) {}

    /** A note's start: the orbit begins at the voice's index times the golden angle. */
    void start() noexcept;

    /** Follows the orbit over a chunk at the table's speed: x and z at every
        sample, and the whole position at the last one, which is returned. */
    VoicePosition follow (int numSamples, const StepTable&, float spread, float depth, float* xs, float* zs) noexcept;

private:
    int samplesBeforeTurnEnds (int maxSamples, double step) const noexcept;
    void advance (int numSamples, double step) noexcept;
    VoicePosition positionAt (double angle, float spread, float depth) const noexcept;
    VoicePosition followTurn (int numSamples, const StepTable&, float spread, float depth, float* xs, float* zs) noexcept;

    const int voiceIndex;
    double angle = 0.0;

    // The sines and cosines of the orbit angle and of the elevation's angle
    // where the next chunk starts, while they are known.
    struct Rotation
    {
        double cosPhi = 1.0, sinPhi = 0.0, cosTheta = 1.0, sinTheta = 0.0;
        bool known = false;
    };
    Rotation rotation;
};
