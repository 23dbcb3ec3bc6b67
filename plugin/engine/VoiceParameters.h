#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

/** The parameter values one render call works with, the same for every voice
    it renders, in the units the voices use them in. */
struct BlockSettings
{
    juce::ADSR::Parameters envelope;
    float damping = 1.41421356f;            // the filter's 1 / resonance
    int wave1 = 0, wave2 = 0;
    float oscMix = 0.0f, noise = 0.0f, cutoff = 0.0f, filterEnv = 0.0f;
    float driveGain = 1.0f, spread = 0.0f, depth = 0.0f, outputGain = 1.0f;
    double detuneRatio = 1.0;
    double orbitStep = 0.0;                 // radians per sample
    double piOverRate = 0.0;                // pi / sample rate, for the filter's tan
};

//==============================================================================
/**
    The seventeen parameters as the voices read them: each one's atomic value
    looked up by ID once, rather than searched for on every render call, and
    all of them read once per render call, for every voice at once.

    A host can write a value that is no number (NaN) into a parameter, which
    the parameter passes on as it stands; it would poison every voice's filter
    for as long as the voice lives. So a value that is not finite is never
    used: each parameter keeps its last finite value (at first its default)
    until a finite one comes again.
*/
class VoiceParameters
{
public:
    explicit VoiceParameters (juce::AudioProcessorValueTreeState&);

    /** Audio thread: the current values, each read once. */
    BlockSettings read (double sampleRate) noexcept;

private:
    enum Slot
    {
        attack, decay, sustain, release,
        waveform, waveform2, oscMix, detune, noise,
        cutoff, resonance, filterEnv, drive,
        spread, depth, motion, gain,
        numSlots
    };

    float valueOf (Slot) noexcept;

    std::array<std::atomic<float>*, numSlots> values {};
    std::array<float, numSlots> lastFiniteValues {};

    JUCE_DECLARE_NON_COPYABLE (VoiceParameters)
};
