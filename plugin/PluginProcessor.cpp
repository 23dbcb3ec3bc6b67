#include "PluginProcessor.h"
#include "state/FactoryPatches.h"
#include "state/SavedState.h"
#include "state/SpaceSetting.h"
#include "ui/PluginEditor.h"

//==============================================================================
QelvaneAudioProcessor::QelvaneAudioProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "PARAMETERS", createParameterLayout())
{
    for (int i = 0; i < numVoices; ++i)
        synth.addVoice (voices[(size_t) i] = new SynthVoice (i));

    synth.addSound (new SynthSound());
}

QelvaneAudioProcessor::~QelvaneAudioProcessor() = default;

//==============================================================================
const juce::String QelvaneAudioProcessor::getName() const { return "qelvane"; }

void QelvaneAudioProcessor::prepareToPlay (double sampleRate, int)
{
    synth.setCurrentPlaybackSampleRate (sampleRate);

    for (auto* voice : voices)
        voice->prepare (sampleRate, getTotalNumOutputChannels());

    // Headphones 3-D needs its head responses at this rate: they are read on
    // the loader's thread, and the voices play in stereo until they are ready.
    if (spatialOutput.getSpace() == Space::headphones)
        hrirLoader.request();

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
    return (double) apvts.getRawParameterValue ("release")->load() + RoomStage::ringSeconds (spatialOutput.getRoom());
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
    SavedState::write (apvts, destData);
}

void QelvaneAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Some hosts offer an empty state to a fresh instance: nothing to load, nothing to report.
    if (data == nullptr || sizeInBytes <= 0)
        return;

    const auto problem = loadState (data, (size_t) sizeInBytes);

    if (problem != StateReader::Problem::none)
        postNotice ("Refused a saved state: it " + StateReader::describe (problem));
}

StateReader::Problem QelvaneAudioProcessor::loadPatch (const void* data, size_t sizeInBytes)
{
    return loadState (data, sizeInBytes, true);
}

StateReader::Problem QelvaneAudioProcessor::loadState (const void* data, size_t sizeInBytes, bool keepHeadTracking)
{
    const auto tracking = getHeadTracking();
    const auto problem = SavedState::load (apvts, data, sizeInBytes);

    if (problem == StateReader::Problem::none)
    {
        if (keepHeadTracking)
            SpaceSetting::writeHeadTracking (apvts.state, tracking);

        followSpaceSetting();
        announceParameterValuesToLv2Host();
    }

    return problem;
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

juce::String QelvaneAudioProcessor::takeNotice()
{
    const juce::ScopedLock lock (noticeLock);
    return std::exchange (pendingNotice, {});
}

void QelvaneAudioProcessor::postNotice (const juce::String& notice)
{
    {
        const juce::ScopedLock lock (noticeLock);
        pendingNotice = notice;
    }

    notices.sendChangeMessage();
}

//==============================================================================
void QelvaneAudioProcessor::setSpace (Space space)
{
    SpaceSetting::writeSpace (apvts.state, space);
    followSpaceSetting();

    if (space == Space::ambisonics && getTotalNumOutputChannels() < 4)
        postNotice ("Ambisonics needs an output of 4, 9 or 16 channels; this one has "
                    + juce::String (getTotalNumOutputChannels()) + ", so the voices play in stereo"
                    + (wrapperType == wrapperType_Standalone ? " (more in Options, Audio/MIDI Settings)" : ""));
}

Space QelvaneAudioProcessor::getSpace() const
{
    return SpaceSetting::readSpace (apvts.state);
}

void QelvaneAudioProcessor::setRoom (Room room)
{
    SpaceSetting::writeRoom (apvts.state, room);
    followSpaceSetting();
}

Room QelvaneAudioProcessor::getRoom() const
{
    return SpaceSetting::readRoom (apvts.state);
}

void QelvaneAudioProcessor::setHeadResponses (const juce::File& file)
{
    SpaceSetting::writeHeadResponses (apvts.state, file);
    hrirLoader.readAgain();
    followSpaceSetting();
}

juce::File QelvaneAudioProcessor::getHeadResponses() const
{
    return SpaceSetting::readHeadResponses (apvts.state);
}

void QelvaneAudioProcessor::setDiffuseFieldEqualised (bool equalised)
{
    SpaceSetting::writeDiffuseFieldEqualised (apvts.state, equalised);
    followSpaceSetting();
}

bool QelvaneAudioProcessor::isDiffuseFieldEqualised() const
{
    return SpaceSetting::readDiffuseFieldEqualised (apvts.state);
}

bool QelvaneAudioProcessor::waitForHeadResponses (int timeoutMilliseconds)
{
    return hrirLoader.waitUntilDone (timeoutMilliseconds);
}

void QelvaneAudioProcessor::followSpaceSetting()
{
    // The engine follows what the state says, except that an ambisonic output
    // (a host that asks for one) is always given ambisonics: two speakers'
    // channels would mean nothing there. The head responses are read when they
    // will be heard, always on the loader's thread (before the first
    // prepareToPlay there is no rate to read them for: that asks again).
    const auto outputIsAmbisonic = getBusesLayout().getMainOutputChannelSet().getAmbisonicOrder() > 0;
    hrirLoader.setFile (getHeadResponses());
    hrirLoader.setOptions ({ isDiffuseFieldEqualised() });
    spatialOutput.setSpace (outputIsAmbisonic ? Space::ambisonics : getSpace());
    spatialOutput.setRoom (getRoom());

    if (getSpace() == Space::headphones && ! outputIsAmbisonic)
        hrirLoader.request();

    followHeadTrackingSetting();
}

void QelvaneAudioProcessor::setHeadTracking (SpaceSetting::HeadTracking tracking)
{
    SpaceSetting::writeHeadTracking (apvts.state, tracking);
    followHeadTrackingSetting (true);
}

SpaceSetting::HeadTracking QelvaneAudioProcessor::getHeadTracking() const
{
    return SpaceSetting::readHeadTracking (apvts.state);
}

void QelvaneAudioProcessor::followHeadTrackingSetting (bool askAgain)
{
    // Asked once for each change of the setting: a port refused is reported
    // once, not again with every other change of the state; the user who
    // chooses it again (the other program may have let it go) asks again.
    const std::lock_guard<std::mutex> lock (headTrackingLock);
    const auto wanted = getHeadTracking();
    if (wanted == headTrackingAsked && ! (askAgain && wanted.isOn() && ! headTracker.isListening()))
        return;

    headTrackingAsked = wanted;
    if (! wanted.isOn())
    {
        headTracker.stop();
        return;
    }

    if (const auto problem = headTracker.listen (wanted.port, wanted.fromNetwork); problem.isNotEmpty())
        postNotice (problem);
}

void QelvaneAudioProcessor::processorLayoutsChanged()
{
    followSpaceSetting();
}

bool QelvaneAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // Mono, stereo, and first- to third-order ambisonics for the ambisonic space.
    const auto output = layouts.getMainOutputChannelSet();
    if (output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo()
        || output == juce::AudioChannelSet::ambisonic (1) || output == juce::AudioChannelSet::ambisonic (2)
        || output == juce::AudioChannelSet::ambisonic (3))
        return true;

    // The standalone app's player names a device's outputs by their count alone
    // (quadraphonic for four, discrete for nine and sixteen); there these counts
    // carry ambisonics when the space asks for it, and stereo on the first two
    // outputs otherwise.
    return wrapperType == wrapperType_Standalone
        && (output == juce::AudioChannelSet::quadraphonic() || output == juce::AudioChannelSet::discreteChannels (9)
            || output == juce::AudioChannelSet::discreteChannels (16));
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
    for (const auto& setting : FactoryPatches::settings (index))
        setParameterValue (setting.parameterId, setting.value);
}

juce::StringArray QelvaneAudioProcessor::getFactoryPatchNames()
{
    return FactoryPatches::names();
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
