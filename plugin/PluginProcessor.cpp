#include "PluginProcessor.h"
#include "PluginEditor.h"

namespace
{
    const juce::StringArray waveformChoices { "Saw", "Square", "Sine" };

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
        return std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, 1 }, name, waveformChoices, defaultItem);
    }

    //==============================================================================
    // Every factory patch in parameter layout order.
    const char* const patchParameterIds[] = {
        "waveform", "waveform2", "oscMix", "detune", "noise", "attack", "decay", "sustain",
        "release", "cutoff", "resonance", "filterEnv", "drive", "spread", "depth", "motion", "gain"
    };

    struct FactoryPatch
    {
        int waveform, waveform2;
        float oscMix, detune, noise, attack, decay, sustain, release,
              cutoff, resonance, filterEnv, drive, spread, depth, motion, gain;

        std::array<float, 17> values() const
        {
            return { (float) waveform, (float) waveform2, oscMix, detune, noise, attack, decay, sustain,
                     release, cutoff, resonance, filterEnv, drive, spread, depth, motion, gain };
        }
    };

    constexpr FactoryPatch factoryPatches[QelvaneAudioProcessor::numFactoryPatches] = {
        // INIT ORBIT: the parameter defaults
        { 0, 2, 0.25f,   7.0f, 0.0f,  0.02f,  0.25f, 0.7f,  0.4f, 4000.0f, 0.2f,   0.35f,  2.0f, 0.75f, 0.7f,  0.25f,  -8.0f },
        // WIDE SWARM
        { 0, 1, 0.46f, -12.0f, 0.08f, 0.01f,  0.55f, 0.48f, 1.8f, 1800.0f, 0.58f,  0.62f,  8.0f, 0.96f, 0.9f,  0.72f, -10.0f },
        // GLASS PLANET
        { 2, 2, 0.5f,   12.0f, 0.02f, 0.35f,  1.2f,  0.62f, 3.4f, 7600.0f, 0.32f, -0.28f,  1.0f, 0.88f, 1.0f,  0.16f,  -9.0f },
        // ANGRY MOONS
        { 1, 0, 0.32f,  0.13f, 0.14f, 0.005f, 0.12f, 0.25f, 0.22f, 980.0f, 0.76f,  0.78f, 15.0f, 1.0f,  0.45f, 0.94f, -12.0f },
    };
}

//==============================================================================
QelvaneAudioProcessor::QelvaneAudioProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "PARAMETERS", createParameterLayout())
{
    for (int i = 0; i < numVoices; ++i)
        synth.addVoice (voices[(size_t) i] = new SynthVoice (apvts, i));

    synth.addSound (new SynthSound());
}

QelvaneAudioProcessor::~QelvaneAudioProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout QelvaneAudioProcessor::createParameterLayout()
{
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> parameters;

    parameters.push_back (makeWaveform ("waveform", "Waveform", 0));
    parameters.push_back (makeWaveform ("waveform2", "Oscillator 2 Waveform", 2));
    parameters.push_back (makeFloat ("oscMix", "Oscillator Mix", 0.0f, 1.0f, 0.001f, 1.0f, 0.25f));
    parameters.push_back (makeFloat ("detune", "Oscillator 2 Detune", -24.0f, 24.0f, 0.01f, 1.0f, 7.0f, "st"));
    parameters.push_back (makeFloat ("noise", "Noise Level", 0.0f, 1.0f, 0.001f, 1.0f, 0.0f));
    parameters.push_back (makeFloat ("attack", "Attack", 0.005f, 5.0f, 0.001f, 0.35f, 0.02f, "s"));
    parameters.push_back (makeFloat ("decay", "Decay", 0.005f, 5.0f, 0.001f, 0.35f, 0.25f, "s"));
    parameters.push_back (makeFloat ("sustain", "Sustain", 0.0f, 1.0f, 0.001f, 1.0f, 0.7f));
    parameters.push_back (makeFloat ("release", "Release", 0.01f, 8.0f, 0.001f, 0.35f, 0.4f, "s"));
    parameters.push_back (makeFloat ("cutoff", "Cutoff", 40.0f, 20000.0f, 1.0f, 0.25f, 4000.0f, "Hz"));
    parameters.push_back (makeFloat ("resonance", "Resonance", 0.1f, 1.0f, 0.001f, 1.0f, 0.2f));
    parameters.push_back (makeFloat ("filterEnv", "Filter Envelope", -1.0f, 1.0f, 0.001f, 1.0f, 0.35f));
    parameters.push_back (makeFloat ("drive", "Drive", 0.0f, 24.0f, 0.1f, 1.0f, 2.0f, "dB"));
    parameters.push_back (makeFloat ("spread", "Orbit Spread", 0.0f, 1.0f, 0.001f, 1.0f, 0.75f));
    parameters.push_back (makeFloat ("depth", "Orbit Depth", 0.0f, 1.0f, 0.001f, 1.0f, 0.7f));
    parameters.push_back (makeFloat ("motion", "Orbit Motion", 0.0f, 1.0f, 0.001f, 1.0f, 0.25f));
    parameters.push_back (makeFloat ("gain", "Output", -36.0f, 0.0f, 0.1f, 1.0f, -8.0f, "dB"));

    return { parameters.begin(), parameters.end() };
}

//==============================================================================
const juce::String QelvaneAudioProcessor::getName() const { return "qelvane"; }

void QelvaneAudioProcessor::prepareToPlay (double sampleRate, int)
{
    synth.setCurrentPlaybackSampleRate (sampleRate);

    for (auto* voice : voices)
        voice->prepare (sampleRate, getTotalNumOutputChannels());

    announceParameterValuesToLv2Host();
}

void QelvaneAudioProcessor::releaseResources() {}

void QelvaneAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    juce::ScopedNoDenormals noDenormals;

    buffer.clear();

    keyboardHandOver.noteMidiInput (midiMessages);
    const auto numKeyboardNotes = keyboardHandOver.takeKeyboardNotes (keyboardNotes.data(), buffer.getNumSamples());

    synth.renderNextBlock (buffer, midiMessages, keyboardNotes.data(), numKeyboardNotes, 0, buffer.getNumSamples());
}

double QelvaneAudioProcessor::getTailLengthSeconds() const
{
    return (double) apvts.getRawParameterValue ("release")->load();
}

bool QelvaneAudioProcessor::acceptsMidi() const { return true; }
bool QelvaneAudioProcessor::producesMidi() const { return false; }
bool QelvaneAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* QelvaneAudioProcessor::createEditor() { return new QelvaneAudioProcessorEditor (*this); }
bool QelvaneAudioProcessor::hasEditor() const { return true; }

int QelvaneAudioProcessor::getNumPrograms() { return 1; }
int QelvaneAudioProcessor::getCurrentProgram() { return 0; }
void QelvaneAudioProcessor::setCurrentProgram (int) {}
const juce::String QelvaneAudioProcessor::getProgramName (int) { return {}; }
void QelvaneAudioProcessor::changeProgramName (int, const juce::String&) {}

//==============================================================================
void QelvaneAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    destData.reset();

    if (auto xml = apvts.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void QelvaneAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Some hosts offer an empty state to a fresh instance: nothing to load, nothing to report.
    if (data == nullptr || sizeInBytes <= 0)
        return;

    const auto problem = loadState (data, (size_t) sizeInBytes);

    if (problem != StateReader::Problem::none)
    {
        {
            const juce::ScopedLock lock (refusalLock);
            lastRefusal = "Refused a saved state: it " + StateReader::describe (problem);
        }

        stateRefusals.sendChangeMessage();
    }
}

StateReader::Problem QelvaneAudioProcessor::loadState (const void* data, size_t sizeInBytes)
{
    auto state = StateReader::read (data, sizeInBytes);

    if (state.document != nullptr)
    {
        applyState (*state.document);
        announceParameterValuesToLv2Host();
    }

    return state.problem;
}

void QelvaneAudioProcessor::announceParameterValuesToLv2Host()
{
    // An LV2 host learns the parameters' values only from the plug-in: it asks
    // for all of them (patch:Get) after instantiating it or restoring its state.
    // The framework's LV2 wrapper does not answer that question, but it reports
    // every parameter that has changed at the end of its next run, so each one
    // is marked as changed here.
    if (wrapperType != wrapperType_LV2)
        return;

    for (auto* parameter : getParameters())
        parameter->sendValueChangedMessageToListeners (parameter->getValue());
}

juce::String QelvaneAudioProcessor::takeStateRefusal()
{
    const juce::ScopedLock lock (refusalLock);
    return std::exchange (lastRefusal, {});
}

void QelvaneAudioProcessor::applyState (const juce::XmlElement& document)
{
    auto newState = juce::ValueTree::fromXml (document);

    auto currentValue = [] (const juce::RangedAudioParameter& parameter)
    {
        return parameter.convertFrom0to1 (parameter.getValue());
    };

    // A value that is no finite number (a "nan" or "inf" in the text) would pass
    // through the parameter as it stands and silence every voice with NaNs; it
    // is treated like a value the document leaves out.
    for (auto child : newState)
    {
        if (auto* parameter = apvts.getParameter (child.getProperty ("id").toString()))
            if (child.hasProperty ("value") && ! std::isfinite ((double) child.getProperty ("value")))
                child.setProperty ("value", currentValue (*parameter), nullptr);
    }

    // A document may name only some parameters. The others keep their current
    // values: the parameter tree would reset them to their defaults, so they
    // are added to the end of the document as they are now.
    for (auto* parameter : getParameters())
    {
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
        {
            const auto id = ranged->getParameterID();

            if (! newState.getChildWithProperty ("id", id).isValid())
                newState.appendChild ({ "PARAM", { { "id", id }, { "value", currentValue (*ranged) } } }, nullptr);
        }
    }

    apvts.replaceState (newState);
}

bool QelvaneAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    return output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo();
}

//==============================================================================
SynthVoice* QelvaneAudioProcessor::findVoice (int voiceIndex) const
{
    return juce::isPositiveAndBelow (voiceIndex, numVoices) ? voices[(size_t) voiceIndex] : nullptr;
}

std::vector<SynthVoice::SpatialState> QelvaneAudioProcessor::getVoiceStates() const
{
    std::vector<SynthVoice::SpatialState> states;
    states.reserve (voices.size());

    for (auto* voice : voices)
        states.push_back (voice->getSpatialState());

    return states;
}

void QelvaneAudioProcessor::moveGrabbedVoice (int voiceIndex, float x, float y, float z)
{
    if (auto* voice = findVoice (voiceIndex))
        voice->setPosition (x, y, z);
}

bool QelvaneAudioProcessor::grabVoice (int voiceIndex)
{
    auto* voice = findVoice (voiceIndex);
    return voice != nullptr && voice->grab();
}

void QelvaneAudioProcessor::letGoOfVoice (int voiceIndex)
{
    if (auto* voice = findVoice (voiceIndex))
        voice->letGo();
}

void QelvaneAudioProcessor::loadFactoryPatch (int index)
{
    const auto values = factoryPatches[juce::jlimit (0, numFactoryPatches - 1, index)].values();

    for (size_t i = 0; i < values.size(); ++i)
        setParameterValue (patchParameterIds[i], values[i]);
}

juce::StringArray QelvaneAudioProcessor::getFactoryPatchNames()
{
    return { "INIT ORBIT", "WIDE SWARM", "GLASS PLANET", "ANGRY MOONS" };
}

void QelvaneAudioProcessor::seedNoise (juce::int64 seed)
{
    for (auto* voice : voices)
        voice->seedNoise (seed + voice->getVoiceIndex());
}

void QelvaneAudioProcessor::setParameterValue (const juce::String& parameterId, float plainValue)
{
    if (auto* parameter = apvts.getParameter (parameterId))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QelvaneAudioProcessor();
}
