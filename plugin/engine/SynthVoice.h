#pragma once

#include "ChunkLoops.h"
#include "FastMath.h"
#include "LaneKernels.h"
#include "NoiseSource.h"
#include "OutputStage.h"
#include "VoiceOrbit.h"
#include "VoiceParameters.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

//==============================================================================
/**
    One note of the instrument: two naive oscillators, noise, tanh drive, an
    envelope-swept state-variable low-pass, the ADSR and the output gain, placed
    in space by the voice's orbit around the listener.

    The voice keeps its note's life (start, stop, pitch, envelope) and the
    state that carries it from one chunk to the next; the voices of a block
    render side by side through the VoiceRenderer, which hands each voice its
    lane of the shared stages. The voice also publishes its position and level
    for the voice view, and can be held by the user: a held voice stops
    orbiting and defers its note-off until it is let go.
*/
class SynthVoice final : public juce::SynthesiserVoice
{
public:
    /** A copy of what the voice view needs to know about one voice. */
    struct SpatialState
    {
        int voiceIndex = 0;
        bool active = false;
        bool grabbed = false;
        int note = -1;
        float x = 0.0f;
        float y = 0.0f;
        float z = 0.0f;
        float level = 0.0f;
    };

    explicit SynthVoice (int voiceIndex);
    ~SynthVoice() override;

    /** Called while no block is rendered, whenever the host's sample rate may have changed. */
    void prepare (double newSampleRate, int numOutputChannels);

    //==============================================================================
    bool canPlaySound (juce::SynthesiserSound*) override;
    void startNote (int midiNoteNumber, float velocity, juce::SynthesiserSound*, int currentPitchWheelPosition) override;
    void stopNote (float velocity, bool allowTailOff) override;
    void pitchWheelMoved (int newPitchWheelValue) override;
    void controllerMoved (int controllerNumber, int newControllerValue) override;

    /** The voices render only side by side, through QelvaneSynthesiser's
        VoiceRenderer, which reads the parameters once for all of them; a voice
        is never asked to render on its own there, and alone renders nothing. */
    void renderNextBlock (juce::AudioBuffer<float>&, int startSample, int numSamples) override;
    using juce::SynthesiserVoice::renderNextBlock;

    //==============================================================================
    /** Reads the published state, one atomic member at a time. Safe from any thread. */
    SpatialState getSpatialState() const;

    int getVoiceIndex() const noexcept { return voiceIndex; }

    /** Message thread: takes hold of the voice if it sounds. Returns true if it is now held. */
    bool grab();

    /** Message thread: lets the voice go; a note-off that arrived while it was held
        starts its release in the next render call. */
    void letGo();

    /** Makes the noise repeatable. Call while no block is rendered. */
    void seedNoise (juce::int64 seed) { noise.seed (seed); }

    /** Stores a position, each coordinate limited to -1..+1. A held voice is heard
        there; one that is not held goes on following its orbit and overwrites it. */
    void setPosition (float newX, float newY, float newZ);

private:
    //==============================================================================
    // The voice's share of a render call, in the order the VoiceRenderer calls them.
    friend class VoiceRenderer;

    /** Takes the call's settings and starts a release the grab left waiting. */
    void beginRender (const BlockSettings&);

    /** Where the voice is, its envelope, its noise, its filter's coefficients,
        and where its phases and filter start, into its lane of the chunk. */
    void prepareChunk (int numSamples, LaneKernels::ChunkLanes&, int lane, const VoiceOrbit::StepTable&);

    /** Takes its phases and filter on from its lane and shapes the lane's
        output with the envelope and gains into its chunk for the output stage;
        false if the voice fell silent instead (see resetToSilence). */
    bool finishChunk (int numSamples, const LaneKernels::ChunkLanes&, int lane, OutputStage::VoiceChunk&);

    /** Frees the voice if its envelope has ended. */
    void endRender();

    /** Silences the voice and clears its state; the render call's end frees it. */
    void resetToSilence();

    bool renderEnvelope (float* values, int numSamples);
    FastMath::Fraction heldFilterTan (float cutoff);
    void updatePhaseIncrement();
    void freeVoice();

    //==============================================================================
    juce::ADSR adsr;
    juce::ADSR::Parameters adsrParams { 0.1f, 0.1f, 1.0f, 0.1f };
    NoiseSource noise;
    VoiceOrbit orbit;

    // The filter's state between chunks, and tan of the last held cutoff, kept
    // so that it is only taken again when the cutoff moves.
    float filterState1 = 0.0f, filterState2 = 0.0f;
    float filterR2 = 1.41421356f, filterCutoff = -1.0f;
    FastMath::Fraction filterTan { 0.0f, 1.0f };

    double sampleRate = 44100.0;
    float maxCutoff = 20000.0f;
    double phase = 0.0;
    double phase2 = 0.0;
    double phaseIncrement = 0.0;
    double frequency = 440.0;

    // What one render call works with, and a chunk's positions, envelope and
    // sound between its preparation and its finish.
    BlockSettings settings;
    double step2 = 0.0;
    alignas (Chunk::alignment) float chunkX[Chunk::maxSamples] {}, chunkZ[Chunk::maxSamples] {},
                                     chunkEnv[Chunk::maxSamples] {}, chunkSound[Chunk::maxSamples] {};
    VoicePosition chunkEnd;

    float velocity = 0.0f;
    int pitchWheel = 8192;
    bool noteStarted = false;   // since the last chunk, for the output stage
    const int voiceIndex;

    // A note-off that arrived while the voice was held. Only the audio thread
    // touches it, which closes the races of handing it across threads: the
    // message thread only clears `grabbed`, and the first render call that
    // finds the voice let go turns the pending note-off into the release. So a
    // note-off can never be lost between the two threads, and a later note
    // (whose start clears this flag on the same thread) can never receive a
    // release meant for the note before it.
    bool releasePending = false;

    std::atomic<bool> active { false };
    std::atomic<bool> grabbed { false };
    std::atomic<int> note { -1 };
    std::atomic<float> x { 0.0f }, y { 0.0f }, z { 0.0f };
    std::atomic<float> level { 0.0f };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SynthVoice)
};
