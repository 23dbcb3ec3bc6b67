/*
 * Looks up each parameter's atomic value once, by the ID at its slot's position, and reads them
 * all into one BlockSettings per render call, in the units the voices use. valueOf stands between
 * the two and returns the last finite value whenever the atomic holds one that is not finite.
 */
#include "VoiceParameters.h"

VoiceParameters::VoiceParameters (juce::AudioProcessorValueTreeState& parameters)
{
    // The IDs must stay in the order of the Slot enum, as each is taken by its slot's index.
    static constexpr const char* ids[numSlots] = {
        "attack", "decay", "sustain", "release",
        "waveform", "waveform2", "oscMix", "detune", "noise",
        "cutoff", "resonance", "filterEnv", "drive",
        "spread", "depth", "motion", "gain"
    };

    for (size_t i = 0; i < values.size(); ++i)
    {
        values[i] = parameters.getRawParameterValue (ids[i]);
        jassert (values[i] != nullptr);

        auto* parameter = parameters.getParameter (ids[i]);
        // The default value is normalised to 0 to 1, so it is converted into the parameter's own
        // range, the range the raw atomic holds.
        lastFiniteValues[i] = parameter->convertFrom0to1 (parameter->getDefaultValue());
    }
}

float VoiceParameters::valueOf (Slot slot) noexcept
{
    const auto value = values[(size_t) slot]->load();

    if (std::isfinite (value))
        lastFiniteValues[(size_t) slot] = value;

    return lastFiniteValues[(size_t) slot];
}

BlockSettings VoiceParameters::read (double sampleRate) noexcept
{
    constexpr double twoPi = juce::MathConstants<double>::twoPi;
    auto value = [this] (Slot slot) { return valueOf (slot); };

    BlockSettings s;
    s.envelope    = { value (attack), value (decay), value (sustain), value (release) };
    s.wave1       = juce::roundToInt (value (waveform));
    s.wave2       = juce::roundToInt (value (waveform2));
    s.oscMix      = value (oscMix);
    // Semitones to a frequency ratio: 12 gives 2 and -12 gives 0.5.
    s.detuneRatio = std::pow (2.0, (double) value (detune) / 12.0);
    s.noise       = value (noise);
    s.cutoff      = value (cutoff);
    s.damping     = (float) (1.0 / value (resonance));
    s.filterEnv   = value (filterEnv);
    s.driveGain   = juce::Decibels::decibelsToGain (value (drive));
    s.spread      = value (spread);
    s.depth       = value (depth);
    // For example, motion at 1 and 48 kHz gives 0.47 * 2 pi / 48000, about 6.15e-5 radians per
    // sample.
    s.orbitStep   = ((double) value (motion) * 0.45 + 0.02) * twoPi / sampleRate;   // 0.02 to 0.47 turns a second
    s.outputGain  = juce::Decibels::decibelsToGain (value (gain));
    s.piOverRate  = juce::MathConstants<double>::pi / sampleRate;
    return s;
}
