#pragma once

// How far a sound's energy strays above a frequency: the energy above it
// against the whole, from a Blackman-Harris window (whose own leakage far
// from a sine lies below -150 dB). A sine through what changes smoothly has
// almost none far above it; steps and clicks spread energy everywhere.
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <vector>

namespace testing_helpers
{
    /** Every channel's samples, appended block by block. */
    struct Recording
    {
        explicit Recording (int numChannels) : channels ((size_t) numChannels) {}

        void append (const juce::AudioBuffer<float>& buffer)
        {
            for (size_t c = 0; c < channels.size(); ++c)
                channels[c].insert (channels[c].end(), buffer.getReadPointer ((int) c),
                                    buffer.getReadPointer ((int) c) + buffer.getNumSamples());
        }

        size_t size() const { return channels[0].size(); }

        std::vector<std::vector<float>> channels;
    };

    /** The energy above a frequency against the whole, in dB, every channel
        together, over 2^fftOrder samples from `from` on. */
    inline double energyAboveDb (const Recording& recording, size_t from, int fftOrder, double rate, double highFrom)
    {
        const auto analysed = 1 << fftOrder;
        juce::dsp::FFT fft (fftOrder);
        double above = 0.0, whole = 0.0;

        for (const auto& x : recording.channels)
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
