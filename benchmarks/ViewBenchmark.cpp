#include "ui/VoiceSpaceView.h"

#include <benchmark/benchmark.h>

namespace
{
    /** One paint of the voice view at the editor's default size, sixteen voices sounding. */
    void paintVoiceView (benchmark::State& state)
    {
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        QelvaneAudioProcessor processor;
        processor.setRateAndBufferSizeDetails (48000.0, 512);
        processor.prepareToPlay (48000.0, 512);

        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        for (int i = 0; i < 16; ++i)
            midi.addEvent (juce::MidiMessage::noteOn (1, 40 + 2 * i, (juce::uint8) 100), 0);
        processor.processBlock (buffer, midi);

        VoiceSpaceView view (processor);
        view.setSize (546, 552);
        juce::Image image (juce::Image::ARGB, 546, 552, true);

        for (auto _ : state)
        {
            juce::Graphics g (image);
            view.paint (g);
            benchmark::ClobberMemory();
        }
    }
}

BENCHMARK (paintVoiceView)->Unit (benchmark::kMicrosecond);
