#pragma once

#include "LaneKernels.h"
#include "OutputStage.h"
#include "VoiceOrbit.h"
#include "VoiceParameters.h"

#include <memory>

class SynthVoice;

//==============================================================================
/**
    Renders the instrument's voices side by side: the parameters are read once
    per call for all of them, every stage from the phases to the filter runs for
    up to sixteen voices at once (two groups of eight lanes), and each voice's
    sound then goes through the output stage into the buffer, in the order the
    voices were given, so that the sum is the same as when they render one
    after another.

    The lane tables (some 33 KB) are allocated once, with the renderer, so that
    nothing large lives on the audio thread's stack.

    The output stage, given by whoever owns the renderer, places the voices'
    sound in the output's channels.
*/
class VoiceRenderer
{
public:
    /** The most voices one call renders; a synthesiser with more renders them in turns. */
    static constexpr int maxRenderedTogether = 64;

    /** The most output channels an output stage is given. */
    static constexpr int maxOutputChannels = 16;

    VoiceRenderer (juce::AudioProcessorValueTreeState&, OutputStage&);
    ~VoiceRenderer();

    /** Called while no block is rendered, whenever the sample rate may have changed. */
    void prepare (double sampleRate, int numVoices);

    /** Audio thread: adds the sounding voices' next samples into the buffer.
        Voices without a note are passed over; at most maxRenderedTogether. */
    void render (SynthVoice* const* voices, int numVoices,
                 juce::AudioBuffer<float>& outputBuffer, int startSample, int numSamples) noexcept;

private:
    void renderGroupsOfSixteen (SynthVoice* const* sounding, int numSounding, const BlockSettings&,
                                float* const* channels, int numChannels, int numSamples) noexcept;

    VoiceParameters parameters;
    double sampleRate = 44100.0;
    VoiceOrbit::StepTable orbitSteps;
    std::unique_ptr<LaneKernels::ChunkLanes[]> lanes;

    OutputStage& output;
    juce::int64 streamPosition = 0, chunkPosition = 0;   // samples since prepare, at the call's and the chunk's start

    JUCE_DECLARE_NON_COPYABLE (VoiceRenderer)
};
