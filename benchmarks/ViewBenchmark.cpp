#include "ui/Palette.h"
#include "ui/VoiceSpaceView.h"

#include <benchmark/benchmark.h>

namespace
{
    constexpr int viewWidth = 546, viewHeight = 552; // the editor's default size

    /** An engine with sixteen notes sounding, and a view of them. */
    struct SixteenVoices
    {
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        QelvaneAudioProcessor processor;
        std::unique_ptr<VoiceSpaceView> view;

        SixteenVoices()
        {
            processor.setRateAndBufferSizeDetails (48000.0, 512);
            processor.prepareToPlay (48000.0, 512);

            juce::MidiBuffer midi;
            for (int i = 0; i < 16; ++i)
                midi.addEvent (juce::MidiMessage::noteOn (1, 40 + 2 * i, (juce::uint8) 100), 0);
            play (512, midi);

            view = std::make_unique<VoiceSpaceView> (processor);
            view->setSize (viewWidth, viewHeight);
        }

        void play (int numSamples, juce::MidiBuffer midi = {})
        {
            juce::AudioBuffer<float> buffer (2, numSamples);
            processor.processBlock (buffer, midi);
        }
    };

    /** The whole view drawn directly, as every frame was before the still picture was kept. */
    void paintVoiceViewWithoutCache (benchmark::State& state)
    {
        SixteenVoices voices;
        juce::Image image (juce::Image::ARGB, viewWidth, viewHeight, true);

        for (auto _ : state)
        {
            juce::Graphics g (image);
            g.fillAll (Palette::background); // the editor behind the view, which it painted too
            voices.view->paintWithoutCache (g);
            benchmark::ClobberMemory();
        }
    }

    /** The whole view: the still picture copied and the orbs drawn over it. */
    void paintVoiceView (benchmark::State& state)
    {
        SixteenVoices voices;
        juce::Image image (juce::Image::ARGB, viewWidth, viewHeight, true);

        for (auto _ : state)
        {
            juce::Graphics g (image);
            voices.view->paint (g);
            benchmark::ClobberMemory();
        }
    }

    /** One frame while sixteen voices orbit: the view looks at them a frame
        (33 ms) later and repaints only where they were and are. */
    void paintVoiceViewFrame (benchmark::State& state)
    {
        SixteenVoices voices;
        juce::Image image (juce::Image::ARGB, viewWidth, viewHeight, true);
        double area = 0.0;

        for (auto _ : state)
        {
            state.PauseTiming();
            voices.play (1600);
            const auto changed = voices.view->lookAtVoices();
            state.ResumeTiming();

            juce::Graphics g (image);
            g.reduceClipRegion (changed);
            voices.view->paint (g);
            benchmark::ClobberMemory();

            area += changed.getWidth() * changed.getHeight();
        }

        state.counters["repainted_share"] = area / (double) state.iterations() / (viewWidth * viewHeight);
    }
}

BENCHMARK (paintVoiceViewWithoutCache)->Unit (benchmark::kMicrosecond);
BENCHMARK (paintVoiceView)->Unit (benchmark::kMicrosecond);
BENCHMARK (paintVoiceViewFrame)->Unit (benchmark::kMicrosecond);
