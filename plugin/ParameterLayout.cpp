// The instrument's seventeen automatable parameters, in the order hosts list them.
#include "PluginProcessor.h"

namespace
{
    // An item's index is the value a choice stores, so 0 is Saw, 1 Square and 2 Sine; reordering
    // these would change what saved values select.
    const juce::StringArray waveformChoices { "Saw", "Square", "Sine" };

    // With a skew below 1, the low end of the range gets more of the normalised travel; skew 1
    // keeps the range linear.
    std::unique_ptr<juce::AudioParameterFloat> makeFloat (const char* id, const char* name,
                                                          float start, float end, float interval, float skew,
                                                          float defaultValue, const char* label = "")
    {
        return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name,
                                                             juce::NormalisableRange<float> { start, end, interval, skew },
                                                             defaultValue,
                                                             juce::AudioParameterFloatAttributes().withLabel (label));
    }

    std::unique_ptr<juce::AudioParameterChoice> makeWaveform (const char* id, const char* name, int defaultItem)
    {
        // defaultItem is an index into waveformChoices, so oscillator 2's default of 2 is Sine.
        return std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, 1 }, name, waveformChoices, defaultItem);
    }
}

// Hosts list the parameters in the order they are pushed here, and each ID must be unique.
juce::AudioProcessorValueTreeState::ParameterLayout QelvaneAudioProcessor::createParameterLayout()
{
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> parameters;

    parameters.push_back (makeWaveform ("waveform", "Waveform", 0));
    parameters.push_back (makeWaveform ("waveform2", "Oscillator 2 Waveform", 2));
    parameters.push_back (makeFloat ("oscMix", "Oscillator Mix", 0.0f, 1.0f, 0.001f, 1.0f, 0.25f));
    parameters.push_back (makeFloat ("detune", "Oscillator 2 Detune", -24.0f, 24.0f, 0.01f, 1.0f, 7.0f, "st"));
    parameters.push_back (makeFloat ("noise", "Noise Level", 0.0f, 1.0f, 0.001f, 1.0f, 0.0f));
    // Worked example: with skew 0.35 the default of 0.02 s sits at ((0.02 - 0.005) / 4.995)^0.35,
    // about 0.13 of the normalised range.
    parameters.push_back (makeFloat ("attack", "Attack", 0.005f, 5.0f, 0.001f, 0.35f, 0.02f, "s"));
    parameters.push_back (makeFloat ("decay", "Decay", 0.005f, 5.0f, 0.001f, 0.35f, 0.25f, "s"));
    parameters.push_back (makeFloat ("sustain", "Sustain", 0.0f, 1.0f, 0.001f, 1.0f, 0.7f));
    parameters.push_back (makeFloat ("release", "Release", 0.01f, 8.0f, 0.001f, 0.35f, 0.4f, "s"));
    // Worked example: with skew 0.25 the default of 4000 Hz sits at ((4000 - 40) / 19960)^0.25,
    // about 0.67 of the normalised range.
    parameters.push_back (makeFloat ("cutoff", "Cutoff", 40.0f, 20000.0f, 1.0f, 0.25f, 4000.0f, "Hz"));
    parameters.push_back (makeFloat ("resonance", "Resonance", 0.1f, 1.0f, 0.001f, 1.0f, 0.2f));
    parameters.push_back (makeFloat ("filterEnv", "Filter Envelope", -1.0f, 1.0f, 0.001f, 1.0f, 0.35f));
    parameters.push_back (makeFloat ("drive", "Drive", 0.0f, 24.0f, 0.1f, 1.0f, 2.0f, "dB"));
    parameters.push_back (makeFloat ("spread", "Orbit Spread", 0.0f, 1.0f, 0.001f, 1.0f, 0.75f));
    parameters.push_back (makeFloat ("depth", "Orbit Depth", 0.0f, 1.0f, 0.001f, 1.0f, 0.7f));
    parameters.push_back (makeFloat ("motion", "Orbit Motion", 0.0f, 1.0f, 0.001f, 1.0f, 0.25f));
    parameters.push_back (makeFloat ("gain", "Output", -36.0f, 0.0f, 0.1f, 1.0f, -8.0f, "dB"));

    // The parameters are moved out of the vector into the layout, which then owns them.
    return { parameters.begin(), parameters.end() };
}
