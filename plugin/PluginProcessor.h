#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "engine/KeyboardHandOver.h"
#include "engine/QelvaneSynthesiser.h"
#include "engine/SynthSound.h"
#include "engine/SynthVoice.h"
#include "space/SpatialOutputStage.h"
#include "space/binaural/HrirLoader.h"
#include "state/SpaceSetting.h"
#include "state/StateReader.h"
#include "tracking/HeadTracker.h"

#include <vector>

//==============================================================================
/**
    The plug-in's processor: it owns the parameters, the synthesiser with its
    sixteen voices and the keyboard state, runs the render path, keeps and
    restores the state, and gives the editor and the voice view their way to
    the voices. The engine, the saved state and the editor each live in their
    own wing; this class is where they meet.
*/
class QelvaneAudioProcessor final : public juce::AudioProcessor
{
public:
    static constexpr int numVoices = 16;

    QelvaneAudioProcessor();
    ~QelvaneAudioProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    //==============================================================================
    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;

    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout&) const override;
    void processorLayoutsChanged() override;

    //==============================================================================
    /** A snapshot of all voices in voice order, sounding or not. Message thread. */
    std::vector<SynthVoice::SpatialState> getVoiceStates() const;

    /** Places a voice, each coordinate limited to -1..+1; an index that names no voice does nothing. */
    void moveGrabbedVoice (int voiceIndex, float x, float y, float z);

    /** Takes hold of a sounding voice; false if the index names no voice or it is silent. */
    bool grabVoice (int voiceIndex);

    /** Lets a held voice go, handing back a note-off that arrived while it was held. */
    void letGoOfVoice (int voiceIndex);

    /** Sets every parameter to the factory patch at the index, limited to 0..3. */
    void loadFactoryPatch (int index);

    /** The factory patches' names, in patch order. */
    static juce::StringArray getFactoryPatchNames();

    /** Makes every voice's noise repeatable from the seed (for offline renders); the
        plug-in itself keeps its randomly seeded noise. Call while no block is rendered. */
    void seedNoise (juce::int64 seed);

    /** Sets a parameter by ID to a plain value as a user's change: hosts and attached
        controls follow. An unknown ID is skipped. */
    void setParameterValue (const juce::String& parameterId, float plainValue);

    /** Loads a state blob if it is usable, and says why not otherwise; a refused
        blob changes nothing. setStateInformation is this, plus telling the editor. */
    StateReader::Problem loadState (const void* data, size_t sizeInBytes) { return loadState (data, sizeInBytes, false); }

    /** Loads a patch file's state blob as loadState does, but for head
        tracking: a patch is a sound, while whether and where a tracker is
        listened to belongs to this computer, so it stays as it was (a patch
        from elsewhere opens no port). */
    StateReader::Problem loadPatch (const void* data, size_t sizeInBytes);

    /** The last line the user should read in the editor's header (why a state
        was refused, why a set of head responses could not be used), or empty;
        taking it clears it. Any thread but the audio thread. */
    juce::String takeNotice();

    /** Sends a change message whenever there is a notice: the editor shows it. */
    juce::ChangeBroadcaster notices;

    //==============================================================================
    /** How the voices are placed: stereo (the default), headphones 3-D or
        ambisonics. Kept in the state; message thread. */
    void setSpace (Space);
    Space getSpace() const;

    /** The room the voices are heard in, in every space: dry (the default,
        each space as it is without one), a studio or a hall. Kept in the
        state; message thread. */
    void setRoom (Room);
    Room getRoom() const;

    /** The SOFA file that headphones 3-D plays, kept in the state by its path;
        none for the default head. Message thread. */
    void setHeadResponses (const juce::File&);
    juce::File getHeadResponses() const;

    /** Whether headphones 3-D equalises the head responses for the diffuse
        field (on unless switched off). Kept in the state; message thread. */
    void setDiffuseFieldEqualised (bool);
    bool isDiffuseFieldEqualised() const;

    /** Head tracking: off (the default), or listening for a tracker's OSC
        messages on a port, which turn the voices of headphones 3-D and
        ambisonics against the listener's head. Kept in the state; a port
        that cannot be opened is reported as a notice and tracking stays
        off. Message thread. */
    void setHeadTracking (SpaceSetting::HeadTracking);
    SpaceSetting::HeadTracking getHeadTracking() const;

    /** Whether the tracker listens (it may have been refused its port). */
    bool isHeadTracking() const noexcept { return headTracker.isListening(); }

    /** Makes where the tracked head faces now straight ahead. */
    void centreHead() { headTracker.centre(); }

    const HeadTracker& getHeadTracker() const noexcept { return headTracker; }

    /** Waits until the head responses asked for have been read and handed to
        the stage (or refused), so that an offline render hears them from its
        first sample; false after the timeout. Never on the audio thread. */
    bool waitForHeadResponses (int timeoutMilliseconds = 60000);

    /** Message thread: the editor shows the keys that MIDI input holds on its
        keyboard while it is open; a closed editor leaves nothing polling for them. */
    void setShowingMidiInputOnKeyboard (bool shouldShow) { keyboardHandOver.setShowingMidiInput (shouldShow); }
    bool isShowingMidiInputOnKeyboard() const { return keyboardHandOver.isShowingMidiInput(); }

    /** Where the voices are placed in the output: the stage the synthesiser's
        voices go through. */
    SpatialOutputStage& getSpatialOutput() noexcept { return spatialOutput; }

    //==============================================================================
    juce::AudioProcessorValueTreeState apvts;
    QelvaneSynthesiser synth { apvts, spatialOutput };
    juce::MidiKeyboardState keyboardState;

private:
    SynthVoice* findVoice (int voiceIndex) const;
    void announceParameterValuesToLv2Host();
    void postNotice (const juce::String&);
    void followSpaceSetting();
    void followHeadTrackingSetting (bool askAgain = false);
    StateReader::Problem loadState (const void* data, size_t sizeInBytes, bool keepHeadTracking);

    // The synthesiser keeps a reference to this stage from its construction on
    // and uses it only once blocks are prepared and rendered.
    SpatialOutputStage spatialOutput;

    // The voices never change after construction, so the view and the grab
    // reach them through these rather than through the synthesiser, whose lock
    // the audio thread holds while it renders.
    std::array<SynthVoice*, numVoices> voices {};

    KeyboardHandOver keyboardHandOver { keyboardState };
    std::array<QelvaneSynthesiser::TimedMessage, KeyboardHandOver::capacity> keyboardNotes;

    HrirLoader hrirLoader { spatialOutput.getBinauralStage(), [this] (const juce::String& m) { postNotice (m); } };

    // Publishes into the stage, so it goes before the stage does.
    HeadTracker headTracker { [this] (const HeadOrientation& head) { spatialOutput.setHeadOrientation (head); } };
    std::mutex headTrackingLock;                  // state restored on a host's thread against the editor's
    SpaceSetting::HeadTracking headTrackingAsked; // what the tracker was last asked to do

    juce::CriticalSection noticeLock;
    juce::String pendingNotice;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QelvaneAudioProcessor)
};
