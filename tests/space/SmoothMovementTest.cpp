// Voices that move are heard moving without zipper. A sine voice keeps its
// energy where a sine's is, however it moves: on the fastest orbit in the
// host's blocks of any size, and dragged across the sphere with the mouse.
// Filters that change in steps, or partitions swapped without a fade, spread
// energy over the whole spectrum; a sine through filters that glide has
// almost none far above it. The measure: the energy above 3 kHz against the
// whole, from a Blackman-Harris window over three seconds (whose own leakage
// so far from the sine lies below -150 dB).
#include "TestHelpers.h"
#include "ui/MouseEvents.h"
#include "ui/VoiceSpaceView.h"

#include <juce_dsp/juce_dsp.h>

using namespace testing_helpers;

namespace
{
    constexpr double rate = 44100.0;
    constexpr int fftOrder = 17;                        // 2.97 s at 44.1 kHz
    constexpr int analysed = 1 << fftOrder;
    const auto settled = (size_t) (0.3 * rate);         // after the attack and the decay
    constexpr double highFrom = 3000.0;
    constexpr double mostHighDb = -85.0;

    /** A sine voice, C3, on the fastest and widest orbit, in headphones 3-D. */
    std::unique_ptr<QelvaneAudioProcessor> sineInHeadphones (int hostBlock)
    {
        auto processor = std::make_unique<QelvaneAudioProcessor>();
        processor->setSpace (Space::headphones);
        for (const auto& [id, value] : { std::pair { "waveform", 2.0f }, { "waveform2", 2.0f }, { "detune", 0.0f },
                                         { "cutoff", 20000.0f }, { "drive", 0.0f }, { "noise", 0.0f },
                                         { "spread", 1.0f }, { "depth", 1.0f }, { "motion", 1.0f } })
            setParameter (*processor, id, value);

        processor->setRateAndBufferSizeDetails (rate, hostBlock);
        processor->prepareToPlay (rate, hostBlock);
        EXPECT_TRUE (processor->waitForHeadResponses());
        EXPECT_TRUE (processor->takeNotice().isEmpty());
        return processor;
    }

    /** Both ears' samples, appended block by block. */
    struct Ears
    {
        std::vector<float> channels[2];

        void append (const juce::AudioBuffer<float>& buffer)
        {
            for (int c = 0; c < 2; ++c)
                channels[c].insert (channels[c].end(), buffer.getReadPointer (c), buffer.getReadPointer (c) + buffer.getNumSamples());
        }

        size_t size() const { return channels[0].size(); }
    };

    /** The energy above a frequency against the whole, in dB, both ears together. */
    double energyAboveDb (const Ears& ears, size_t from)
    {
        juce::dsp::FFT fft (fftOrder);
        double above = 0.0, whole = 0.0;

        for (const auto& x : ears.channels)
        {
            std::vector<float> data (2 * (size_t) analysed, 0.0f);
            for (int n = 0; n < analysed; ++n)
            {
                const auto phase = juce::MathConstants<double>::twoPi * n / (analysed - 1);
                const auto window = 0.35875 - 0.48829 * std::cos (phase) + 0.14128 * std::cos (2 * phase) - 0.01168 * std::cos (3 * phase);
                data[(size_t) n] = (float) (window * x[from + (size_t) n]);
            }

            fft.performFrequencyOnlyForwardTransform (data.data());
            for (int k = 0; k <= analysed / 2; ++k)
            {
                const auto power = (double) data[(size_t) k] * data[(size_t) k];
                whole += power;
                if (k * rate / analysed >= highFrom)
                    above += power;
            }
        }

        return 10.0 * std::log10 (above / whole);
    }
}

TEST (SmoothMovement, AnOrbitingSineKeepsItsEnergyBelow3kHzInTheHostsBlocksOfAnySize)
{
    // Three seconds hold a whole turn of the orbit, where its elevation starts afresh.
    for (const auto hostBlock : { 32, 256, 4096 })
    {
        SCOPED_TRACE ("blocks of " + std::to_string (hostBlock));
        auto processor = sineInHeadphones (hostBlock);

        Ears ears;
        for (int b = 0; ears.size() < settled + analysed; ++b)
            ears.append (renderBlock (*processor, hostBlock, b == 0 ? noteOn (60, 100) : juce::MidiBuffer()));

        const auto high = energyAboveDb (ears, settled);
        EXPECT_LT (high, mostHighDb);
        std::cout << "[ figure ] blocks of " << hostBlock << ": " << juce::String (high, 1) << " dB above 3 kHz\n";
    }
}

TEST (SmoothMovement, ASineDraggedAcrossTheSphereKeepsItsEnergyBelow3kHz)
{
    // The mouse moves as a display's frames come, every 16 ms, from one side
    // of the view's disc to the other and back, three times a second; the
    // host's blocks are of 512 samples.
    constexpr int hostBlock = 512;
    auto processor = sineInHeadphones (hostBlock);
    VoiceSpaceView view (*processor);
    view.setSize (546, 552);
    const auto layout = VoiceSpaceLayout::forSize (546.0f, 552.0f);

    Ears ears;
    ears.append (renderBlock (*processor, hostBlock, noteOn (60, 100)));
    while (ears.size() < settled)
        ears.append (renderBlock (*processor, hostBlock));

    const auto held = processor->getVoiceStates()[0];
    view.mouseDown (mouseAt (view, layout.project (held.x, held.y, held.z)));
    ASSERT_EQ (view.getGrabbedVoice(), 0);

    const auto moveSeconds = 0.016;
    auto nextMove = ears.size();
    while (ears.size() < settled + analysed)
    {
        if (ears.size() >= nextMove)
        {
            // Across and back three times a second, a little above the middle.
            const auto t = 3.0 * (double) (ears.size() - settled) / rate;
            const auto across = std::cos (juce::MathConstants<double>::twoPi * t);
            const auto radius = layout.project (1.0f, 0.0f, held.z).x - layout.project (0.0f, 0.0f, held.z).x;
            view.mouseDrag (mouseAt (view, layout.project (0.0f, 0.3f, held.z) + juce::Point<float> ((float) (across * radius * 0.95), 0.0f)));
            nextMove += (size_t) (moveSeconds * rate);
        }

        ears.append (renderBlock (*processor, hostBlock));
    }

    const auto high = energyAboveDb (ears, settled);
    EXPECT_LT (high, mostHighDb);
    std::cout << "[ figure ] dragged: " << juce::String (high, 1) << " dB above 3 kHz\n";
}
