#pragma once

#include "engine/OutputStage.h"

/**
    The instrument's own placement of a voice between two speakers: its depth
    weights its level (0.72 at the far end, 0.86 in the middle, 1 at the near
    end) and its left-right position pans it with a constant-power law, so that
    the squares of the two gains always add up to one. A single channel gets
    the voice unpanned; channels past the second are left alone. It keeps no
    state of its own.
*/
class StereoOutputStage final : public OutputStage
{
public:
    void prepare (double, int) override {}

    void addVoices (const VoiceChunk*, int numVoices, int numSamples, juce::int64 streamPosition,
                    float* const* channels, int numChannels) noexcept override;

    /** One voice, placed as stereo places it. */
    static void addVoice (const float* signal, const Placement&, int numSamples,
                          float* const* channels, int numChannels) noexcept;
};
