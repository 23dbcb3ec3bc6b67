/*
 * Drives one render call. It picks the voices with a note, then reads the parameters and rebuilds
 * the shared orbit step table once for all of them. It cuts the call into chunks and runs the
 * voices sixteen at a time through the lane kernels: prepareChunk, coefficients, phases, shaping,
 * filters and finishChunk. Their chunks then go to the output stage. beginRender and endRender
 * bracket each sounding voice's part of the call.
 */
#include "VoiceRenderer.h"
#include "SynthVoice.h"

#include <array>

// Two ChunkLanes, one for each group of lanes, allocated here rather than on the audio thread's
// stack.
VoiceRenderer::VoiceRenderer (juce::AudioProcessorValueTreeState& parameterTree, OutputStage& outputStage)
    : parameters (parameterTree),
      lanes (std::make_unique<LaneKernels::ChunkLanes[]> (2)),
      output (outputStage)
{
}

VoiceRenderer::~VoiceRenderer() = default;

void VoiceRenderer::prepare (double newSampleRate, int numVoices)
{
    sampleRate = newSampleRate;
    // Chunk positions count from here, so the stage's block grid lines up with the first sample
    // after prepare.
    streamPosition = 0;

    output.prepare (sampleRate, numVoices);
}

void VoiceRenderer::render (SynthVoice* const* voices, int numVoices,
                            juce::AudioBuffer<float>& outputBuffer, int startSample, int numSamples) noexcept
{
    jassert (numVoices <= maxRenderedTogether);
    // In a release build the extra voices are dropped rather than written past the end of the
    // sounding array.
    numVoices = juce::jmin (numVoices, maxRenderedTogether);

    // The voices with a note, in the order given, all with the parameters as
    // they are at the start of the call.
    std::array<SynthVoice*, maxRenderedTogether> sounding {};
    int numSounding = 0;
    BlockSettings settings;

    for (int i = 0; i < numVoices; ++i)
    {
        if (voices[i]->getCurrentlyPlayingNote() < 0)
            continue;

        // The parameters are read only when some voice sounds, and only once, so every voice
        // renders with the same settings.
        if (numSounding == 0)
        {
            settings = parameters.read (sampleRate);
            orbitSteps.update (settings.orbitStep);
        }

        voices[i]->beginRender (settings);
        sounding[(size_t) numSounding++] = voices[i];
    }

    const auto numChannels = juce::jmin (outputBuffer.getNumChannels(), maxOutputChannels);

    output.beginCall (numChannels);

    const auto callStart = streamPosition;
    // The position advances even when the call returns early below, so the grid stays aligned with
    // the stream.
    streamPosition += numSamples;

    // With no voice sounding and no tail left ringing in the stage, the buffer is left as it is.
    if (numSounding == 0 && ! output.isRinging())
        return;

    // Chunks of at most 64 samples, cut on the stage's grid of blocks if it has one.
    const auto grid = output.getBlockGrid();
    std::array<float*, maxOutputChannels> channels {};

    for (int done = 0; done < numSamples;)
    {
        auto count = juce::jmin (Chunk::maxSamples, numSamples - done);
        // With a grid of 48 and a chunk starting at stream sample 100, 100 % 48 is 4, so the chunk
        // holds at most 44 samples and ends on the grid at 144.
        if (grid > 0)
            count = juce::jmin (count, grid - (int) ((callStart + done) % grid));

        for (int c = 0; c < numChannels; ++c)
            channels[(size_t) c] = outputBuffer.getWritePointer (c, startSample + done);

        chunkPosition = callStart + done;
        if (numSounding > 0)
            renderGroupsOfSixteen (sounding.data(), numSounding, settings, channels.data(), numChannels, count);
        else
            output.addVoices (nullptr, 0, count, chunkPosition, channels.data(), numChannels);
        done += count;
    }

    output.flush();

    for (int i = 0; i < numSounding; ++i)
        sounding[(size_t) i]->endRender();
}

void VoiceRenderer::renderGroupsOfSixteen (SynthVoice* const* sounding, int numSounding, const BlockSettings& settings,
                                           float* const* channels, int numChannels, int count) noexcept
{
    constexpr int width = LaneKernels::width;
    auto& first = lanes[0];
    auto& second = lanes[1];
    LaneKernels::ChunkLanes* groups[] = { &first, &second };

    // Sixteen voices at a time, in two groups; a second group without voices
    // costs little, as the chains it adds run while the first group's wait.
    for (int start = 0; start < numSounding; start += 2 * width)
    {
        int inGroup[2];

        for (int g = 0; g < 2; ++g)
        {
            // The voices left after this pass's start are split between the groups. With 2 * width
            // + 3 voices, the second pass gives 3 and 0.
            inGroup[g] = juce::jlimit (0, width, numSounding - start - g * width);
            auto* group = sounding + start + g * width;
            auto& l = *groups[g];

            if (inGroup[g] == 0)
            {
                // An empty group is cleared because runPhases and runFilters below always take
                // both groups.
                l.clearGroup (count);
                continue;
            }

            for (int lane = 0; lane < width; ++lane)
            {
                if (lane < inGroup[g])
                    group[lane]->prepareChunk (count, l, lane, orbitSteps);
                else
                    l.clearLane (lane, count, settings.noise != 0.0f);
            }

            l.gatherCutoffs (count);
            // The coefficients are computed only while the group's cutoffsHeld is not set after
            // gathering.
            if (! l.cutoffsHeld)
                LaneKernels::computeCoefficients (l, count, settings);
        }

        LaneKernels::runPhases (first, second, count);

        for (int g = 0; g < 2; ++g)
            if (inGroup[g] > 0)
                LaneKernels::shape (*groups[g], count, settings);

        LaneKernels::runFilters (first, second, count);

        // The voices' chunks go to the output stage together, in voice order.
        std::array<OutputStage::VoiceChunk, 2 * width> chunks;
        int numChunks = 0;

        for (int g = 0; g < 2; ++g)
            for (int lane = 0; lane < inGroup[g]; ++lane)
                if (sounding[start + g * width + lane]->finishChunk (count, *groups[g], lane, chunks[(size_t) numChunks]))
                    ++numChunks;

        output.addVoices (chunks.data(), numChunks, count, chunkPosition, channels, numChannels);
    }
}
