#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    constexpr int numNotes = 16;

    /** Sixteen notes held, as in a dense pad: every voice sounds in every block. */
    void renderSixteenVoices (benchmark::State& state, int factoryPatch)
    {
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        QelvaneAudioProcessor processor;
        processor.loadFactoryPatch (factoryPatch);
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);

        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        for (int i = 0; i < numNotes; ++i)
            midi.addEvent (juce::MidiMessage::noteOn (1, 36 + 3 * i, (juce::uint8) 100), 0);

        processor.processBlock (buffer, midi);
        midi.clear();

        int active = 0;
        for (auto& voice : processor.getVoiceStates())
            active += voice.active ? 1 : 0;

        if (active != numNotes)
            state.SkipWithError ("not every voice sounds");

        for (auto _ : state)
        {
            processor.processBlock (buffer, midi);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }

        // Seconds of audio per CPU second, and CPU time per voice and sample.
        const auto audioSeconds = blockSize / sampleRate;
        state.counters["realtime"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsIterationInvariantRate);
        state.counters["per_voice_sample"] = benchmark::Counter (blockSize * numNotes,
                                                                  benchmark::Counter::kIsIterationInvariantRate
                                                                      | benchmark::Counter::kInvert);
    }
}

BENCHMARK_CAPTURE (renderSixteenVoices, initOrbit, 0)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (renderSixteenVoices, angryMoons, 3)->Unit (benchmark::kMicrosecond);

