#pragma once

#include "engine/OutputStage.h"
#include "SphericalHarmonics.h"

#include <vector>

/**
    Places each voice in an ambisonic sound field, AmbiX (ACN channel order,
    SN3D normalisation), of the highest order the output's channels hold up to
    third order: 4, 9 or 16 channels. Each voice is weighted by the real
    spherical harmonics of its direction from the listener (the voice's x
    right, y up and z in front become AmbiX's -y, z and x) and by the distance
    gain of its depth, as in stereo. The gains move linearly over every chunk
    from where the chunk before left them, so that movement does not click;
    below a small distance from the listener, where a direction means little,
    the directional components fade smoothly out and only W is left.
*/
class AmbisonicOutputStage final : public OutputStage
{
public:
    /** The order that a number of output channels holds: 0 (none) below four channels. */
    static int orderFor (int numChannels) noexcept;

    /** The channels' gains for a voice at (x, y, z) in the voices' own axes,
        without its distance gain. */
    static std::array<float, SphericalHarmonics::maxChannels> gainsFor (float x, float y, float z) noexcept;

    void prepare (double sampleRate, int numVoices) override;
    void reset() noexcept override;
    void addVoices (const VoiceChunk*, int numVoices, int numSamples, juce::int64 streamPosition,
                    float* const* channels, int numChannels) noexcept override;

private:
    struct VoiceGains
    {
        std::array<float, SphericalHarmonics::maxChannels> gains {};
        bool known = false;
    };

    std::vector<VoiceGains> voices;
};
