#pragma once

#include "VoiceRenderer.h"

#include <juce_audio_basics/juce_audio_basics.h>

//==============================================================================
/**
    The framework's synthesiser, with what it does on the audio thread made fit
    for it: no heap memory and no lock that another thread takes.

    - A voice is stolen by the framework's own rules (the same voice is picked),
      but without the list the framework builds on the heap for every steal.
    - The notes of the on-screen and computer keyboard come in beside the host's
      MIDI and are merged with it while the block is split, instead of being
      inserted into the host's buffer (which can grow it).
    - System messages (SysEx and the like) are passed over unread: no voice
      uses them, and reading a long one takes heap memory.
    - The instrument's voices render side by side, through a VoiceRenderer
      that reads the parameters once for all of them.
*/
class QelvaneSynthesiser final : public juce::Synthesiser
{
public:
    QelvaneSynthesiser (juce::AudioProcessorValueTreeState& parameters, OutputStage& outputStage)
        : voiceRenderer (parameters, outputStage) {}

    /** Also prepares the voices' renderer; called while no block is rendered. */
    void setCurrentPlaybackSampleRate (double newRate) override;

    /** What renders the instrument's voices, and places them in space. */
    VoiceRenderer& getVoiceRenderer() noexcept { return voiceRenderer; }

    /** A short MIDI message placed in the block; messages of up to three bytes need no heap. */
    struct TimedMessage
    {
        juce::MidiMessage message;
        int samplePosition = 0;
    };

    /** Renders a block from the host's MIDI and further messages (in time order),
        splitting it at their positions as the framework does. At equal positions
        the host's come first. */
    void renderNextBlock (juce::AudioBuffer<float>& outputAudio, const juce::MidiBuffer& hostMidi,
                          const TimedMessage* extraMessages, int numExtraMessages,
                          int startSample, int numSamples);

    using juce::Synthesiser::renderNextBlock;

    /** The voice the framework's rules steal for a new note, chosen without heap memory. */
    juce::SynthesiserVoice* findVoiceToSteal (juce::SynthesiserSound*, int midiChannel, int midiNoteNumber) const override;

    /** The framework's own choice, which builds a list on the heap: for the tests to compare with. */
    juce::SynthesiserVoice* findVoiceToStealAsTheFrameworkDoes (juce::SynthesiserSound* sound, int midiChannel, int midiNoteNumber) const
    {
        return juce::Synthesiser::findVoiceToSteal (sound, midiChannel, midiNoteNumber);
    }

    /** The most voices a steal can choose between without heap memory. */
    static constexpr int maxVoices = 64;

protected:
    /** The instrument's voices render side by side; any other voice renders on
        its own, as the framework renders it. */
    void renderVoices (juce::AudioBuffer<float>&, int startSample, int numSamples) override;
    using juce::Synthesiser::renderVoices;

private:
    VoiceRenderer voiceRenderer;
};
