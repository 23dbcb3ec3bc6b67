#include "SynthVoice.h"
#include "PluginProcessor.h"

namespace
{
    constexpr double twoPi = juce::MathConstants<double>::twoPi;

    // The TPT filter needs its cutoff below half the sample rate; at rates under
    // about 41 kHz the 20 kHz ceiling would break that, so the ceiling follows the rate.
    constexpr double maxCutoffFractionOfSampleRate = 0.49;
    constexpr float minCutoff = 30.0f;
    constexpr float cutoffCeiling = 20000.0f;

    constexpr float nearestDistanceGain = 1.0f;
    constexpr float farthestDistanceGain = 0.72f;

    float waveValue (int waveIndex, double p) noexcept
    {
        switch (waveIndex)
        {
            case 1:  return p < 0.5 ? 1.0f : -1.0f;
            case 2:  return (float) std::sin (twoPi * p);
            default: return (float) (2.0 * p - 1.0);
        }
    }

    double advancePhase (double p, double increment) noexcept
    {
        p += increment;
        return p - std::floor (p);
    }
}

//==============================================================================
SynthVoice::SynthVoice (juce::AudioProcessorValueTreeState& parameters, int index)
    : voiceIndex (index)
{
    static constexpr const char* ids[numParameterSlots] = {
        "attack", "decay", "sustain", "release",
        "waveform", "waveform2", "oscMix", "detune", "noise",
        "cutoff", "resonance", "filterEnv", "drive",
        "spread", "depth", "motion", "gain"
    };

    for (int i = 0; i < numParameterSlots; ++i)
    {
        parameterValues[(size_t) i] = parameters.getRawParameterValue (ids[i]);
        jassert (parameterValues[(size_t) i] != nullptr);
    }

    filter.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
}

SynthVoice::~SynthVoice() = default;

void SynthVoice::prepare (double newSampleRate, int numOutputChannels)
{
    sampleRate = newSampleRate;
    maxCutoff = (float) juce::jmin ((double) cutoffCeiling, maxCutoffFractionOfSampleRate * sampleRate);
    adsr.setSampleRate (sampleRate);

    // The filter is run one sample at a time, so its block size plays no part.
    filter.prepare ({ sampleRate, 1, (juce::uint32) juce::jmax (1, numOutputChannels) });
    filter.reset();

    // A note that sounds on across a change of rate keeps its pitch.
    updatePhaseIncrement();
}

//==============================================================================
bool SynthVoice::canPlaySound (juce::SynthesiserSound* sound)
{
    return dynamic_cast<SynthSound*> (sound) != nullptr;
}

void SynthVoice::startNote (int midiNoteNumber, float newVelocity, juce::SynthesiserSound*, int currentPitchWheelPosition)
{
    velocity = newVelocity;
    pitchWheel = currentPitchWheelPosition;
    phase = 0.0;
    phase2 = 0.0;
    frequency = 440.0 * std::pow (2.0, (midiNoteNumber - 69) / 12.0);
    orbitPhase = voiceIndex * goldenAngle;
    filter.reset();
    updatePhaseIncrement();
    adsr.noteOn();

    releasePending = false;
    note.store (midiNoteNumber);
    active.store (true);
}

void SynthVoice::stopNote (float, bool allowTailOff)
{
    if (grabbed.load())
    {
        releasePending = true;
        return;
    }

    if (allowTailOff)
    {
        adsr.noteOff();
        return;
    }

    adsr.reset();
    clearCurrentNote();
    active.store (false);
}

void SynthVoice::pitchWheelMoved (int newPitchWheelValue)
{
    pitchWheel = newPitchWheelValue;
    updatePhaseIncrement();
}

void SynthVoice::controllerMoved (int, int) {}

void SynthVoice::updatePhaseIncrement()
{
    const auto bendSemitones = (pitchWheel - 8192) / 8192.0 * 2.0;
    phaseIncrement = frequency * std::pow (2.0, bendSemitones / 12.0) / sampleRate;
}

//==============================================================================
SynthVoice::BlockSettings SynthVoice::readParameters()
{
    auto value = [this] (ParameterSlot slot) { return parameterValues[(size_t) slot]->load(); };

    adsrParams.attack  = value (attackParam);
    adsrParams.decay   = value (decayParam);
    adsrParams.sustain = value (sustainParam);
    adsrParams.release = value (releaseParam);
    adsr.setParameters (adsrParams);

    BlockSettings s;
    s.wave1      = juce::roundToInt (value (waveformParam));
    s.wave2      = juce::roundToInt (value (waveform2Param));
    s.oscMix     = value (oscMixParam);
    s.detuneRatio = std::pow (2.0, (double) value (detuneParam) / 12.0);
    s.noise      = value (noiseParam);
    s.cutoff     = value (cutoffParam);
    filter.setResonance (value (resonanceParam));
    s.filterEnv  = value (filterEnvParam);
    s.driveGain  = juce::Decibels::decibelsToGain (value (driveParam));
    s.spread     = value (spreadParam);
    s.depth      = value (depthParam);
    s.orbitStep  = ((double) value (motionParam) * 0.45 + 0.02) * twoPi / sampleRate;
    s.outputGain = juce::Decibels::decibelsToGain (value (gainParam));
    return s;
}

void SynthVoice::advanceOrbit (const BlockSettings& s)
{
    const auto phi = orbitPhase;
    const auto elevation = 0.9 * std::sin (0.63 * phi + 0.91 * voiceIndex);
    const auto cosElevation = std::cos (elevation);

    x.store ((float) (std::cos (phi) * cosElevation) * s.spread);
    y.store ((float) std::sin (elevation) * s.spread);
    z.store ((float) (std::sin (phi) * cosElevation) * s.spread * s.depth);

    orbitPhase = std::fmod (phi + s.orbitStep, twoPi);
}

void SynthVoice::renderNextBlock (juce::AudioBuffer<float>& outputBuffer, int startSample, int numSamples)
{
    if (getCurrentlyPlayingNote() < 0)
        return;

    if (releasePending && ! grabbed.load())
    {
        releasePending = false;

        if (adsr.isActive())
            adsr.noteOff();
    }

    const auto s = readParameters();
    const auto step2 = phaseIncrement * s.detuneRatio;
    const auto numChannels = outputBuffer.getNumChannels();
    auto* left = outputBuffer.getWritePointer (0);
    auto* right = numChannels > 1 ? outputBuffer.getWritePointer (1) : nullptr;

    for (int i = startSample; i < startSample + numSamples; ++i)
    {
        if (! grabbed.load())
            advanceOrbit (s);

        const auto env = adsr.getNextSample();

        const auto o1 = waveValue (s.wave1, phase);
        phase = advancePhase (phase, phaseIncrement);
        const auto o2 = waveValue (s.wave2, phase2);
        phase2 = advancePhase (phase2, step2);

        const auto mix = o1 + (o2 - o1) * s.oscMix;
        const auto pre = mix + s.noise * (2.0f * random.nextFloat() - 1.0f);

        const auto cutoff = s.cutoff * std::exp2 (env * s.filterEnv * 5.0f);
        filter.setCutoffFrequency (juce::jlimit (minCutoff, maxCutoff, cutoff));

        const auto driven = std::tanh (pre * s.driveGain);
        const auto filtered = filter.processSample (0, driven);

        const auto amp = env * velocity;
        const auto distanceGain = farthestDistanceGain
                                + (nearestDistanceGain - farthestDistanceGain) * (z.load() + 1.0f) / 2.0f;
        const auto out = filtered * amp * s.outputGain * distanceGain;

        if (right == nullptr)
        {
            left[i] += out;
        }
        else
        {
            // Constant-power pan: the two gains' squares always add up to one.
            const auto pan = juce::jlimit (-1.0f, 1.0f, x.load());
            left[i]  += std::sqrt ((1.0f - pan) * 0.5f) * out;
            right[i] += std::sqrt ((1.0f + pan) * 0.5f) * out;
        }

        level.store (amp);
    }

    if (! adsr.isActive())
        freeVoice();
}

void SynthVoice::freeVoice()
{
    clearCurrentNote();
    active.store (false);
    level.store (0.0f);
}

//==============================================================================
SynthVoice::SpatialState SynthVoice::getSpatialState() const
{
    SpatialState state;
    state.voiceIndex = voiceIndex;
    state.active = active.load();
    state.grabbed = grabbed.load();
    state.note = note.load();
    state.x = x.load();
    state.y = y.load();
    state.z = z.load();
    state.level = level.load();
    return state;
}

bool SynthVoice::grab()
{
    if (! active.load())
        return false;

    grabbed.store (true);
    return true;
}

void SynthVoice::letGo()
{
    grabbed.store (false);
}

void SynthVoice::setPosition (float newX, float newY, float newZ)
{
    x.store (juce::jlimit (-1.0f, 1.0f, newX));
    y.store (juce::jlimit (-1.0f, 1.0f, newY));
    z.store (juce::jlimit (-1.0f, 1.0f, newZ));
}
