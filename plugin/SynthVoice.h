#pragma once

#include "FastMath.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

//==============================================================================
/**
    One note of the instrument: two naive oscillators, noise, tanh drive, an
    envelope-swept state-variable low-pass, the ADSR and the output gain, placed
    in space by the voice's orbit around the listener.

    The voice also publishes its position and level for the voice view, and can
    be held by the user: a held voice stops orbiting and defers its note-off
    until it is let go.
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

    /** The voices start their orbits this far apart: the golden angle, pi * (3 - sqrt 5). */
    static constexpr double goldenAngle = 2.399963229728653;

    SynthVoice (juce::AudioProcessorValueTreeState& parameters, int voiceIndex);
    ~SynthVoice() override;

    /** Called while no block is rendered, whenever the host's sample rate may have changed. */
    void prepare (double newSampleRate, int numOutputChannels);

    //==============================================================================
    bool canPlaySound (juce::SynthesiserSound*) override;
    void startNote (int midiNoteNumber, float velocity, juce::SynthesiserSound*, int currentPitchWheelPosition) override;
    void stopNote (float velocity, bool allowTailOff) override;
    void pitchWheelMoved (int newPitchWheelValue) override;
    void controllerMoved (int controllerNumber, int newControllerValue) override;
    void renderNextBlock (juce::AudioBuffer<float>& outputBuffer, int startSample, int numSamples) override;
    using juce::SynthesiserVoice::renderNextBlock;

    /** Renders several voices' next samples side by side: each voice's chain as
        renderNextBlock computes it, but every stage from the phases to the filter
        runs for up to eight voices at once, one voice in each lane of a vector,
        with the parameters read once for all of them. The voices add into the
        buffer in the order given, so the sum is the same as when they render one
        after another. Voices without a note are passed over. */
    static constexpr int maxRenderedTogether = 64;
    static void renderTogether (SynthVoice* const* voices, int numVoices,
                                juce::AudioBuffer<float>& outputBuffer, int startSample, int numSamples);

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
    void seedNoise (juce::int64 seed) { random.setSeed (seed); }

    /** Stores a position, each coordinate limited to -1..+1. A held voice is heard
        there; one that is not held goes on following its orbit and overwrites it. */
    void setPosition (float newX, float newY, float newZ);

private:
    //==============================================================================
    struct OrbitSteps;

    /** The parameter values a render call works with, read once at its start
        for every voice it renders, and the table of orbit steps they share. */
    struct BlockSettings
    {
        const OrbitSteps* orbitSteps = nullptr;
        juce::ADSR::Parameters envelope;
        float damping = 1.41421356f;
        int wave1 = 0, wave2 = 0;
        float oscMix = 0.0f, noise = 0.0f, cutoff = 0.0f, filterEnv = 0.0f;
        float driveGain = 1.0f, spread = 0.0f, depth = 0.0f, outputGain = 1.0f;
        double detuneRatio = 1.0, orbitStep = 0.0, piOverRate = 0.0;
    };

    struct Position { float x = 0.0f, y = 0.0f, z = 0.0f; };

    /** The voice is rendered in chunks of at most this many samples, each stage
        over the whole chunk at once, so that the stages that do not depend on
        the filter's state can run as vector loops. */
    static constexpr int chunkSize = 64;

    /** The chunks' tables start on a cache line, so that no vector load, up to
        64 bytes wide, straddles two, wherever the stack and heap happen to lie. */
    static constexpr size_t cacheLine = 64;

    /** A chunk of up to eight voices, one voice in each column of every table,
        so that each stage runs down the rows for all of them at once. */
    struct ChunkLanes;

    BlockSettings readParameters() const;
    void updatePhaseIncrement();
    void beginRender (const BlockSettings&);
    void endRender();
    void prepareChunk (int numSamples, ChunkLanes&, int lane);
    bool renderEnvelope (float* values, int numSamples);
    static void runPhaseLanes (ChunkLanes&, ChunkLanes&, int numSamples) noexcept;
    static void shapeLanes (ChunkLanes&, int numSamples, const BlockSettings&) noexcept;
    static void runFilterLanes (ChunkLanes&, ChunkLanes&, int numSamples) noexcept;
    void finishChunk (float* left, float* right, int numSamples, const ChunkLanes&, int lane);
    void updateOrbitSteps (double step);
    void computeOrbit (int numSamples, const BlockSettings&, float* xs, float* zs);
    int samplesBeforeTurnEnds (int maxSamples, double step) const;
    void advanceOrbit (int numSamples, double step);
    Position positionAt (double angle, const BlockSettings&) const;
    Position followTurn (int numSamples, const BlockSettings&, float* xs, float* zs);
    FastMath::Fraction heldFilterTan (float cutoff);
    static void computeLaneCoefficients (ChunkLanes&, int numSamples, const BlockSettings&) noexcept;
    void nextNoise (float* values, int numSamples);
    void skipNoise (int numSamples);
    void freeVoice();

    //==============================================================================
    // The parameters' atomic values, looked up by ID once rather than on every render call.
    enum ParameterSlot
    {
        attackParam, decayParam, sustainParam, releaseParam,
        waveformParam, waveform2Param, oscMixParam, detuneParam, noiseParam,
        cutoffParam, resonanceParam, filterEnvParam, driveParam,
        spreadParam, depthParam, motionParam, gainParam,
        numParameterSlots
    };
    std::array<std::atomic<float>*, numParameterSlots> parameterValues {};

    juce::ADSR adsr;
    juce::ADSR::Parameters adsrParams { 0.1f, 0.1f, 1.0f, 0.1f };
    juce::Random random;

    // The low-pass: a topology-preserving state-variable filter (the same
    // equations as the framework's), with tan of the last held cutoff kept so
    // that it is only taken again when the cutoff moves.
    float filterState1 = 0.0f, filterState2 = 0.0f;
    float filterR2 = 1.41421356f, filterCutoff = -1.0f;
    FastMath::Fraction filterTan { 0.0f, 1.0f };

    double sampleRate = 44100.0;
    float maxCutoff = 20000.0f;
    double phase = 0.0;
    double phase2 = 0.0;
    double phaseIncrement = 0.0;
    double frequency = 440.0;
    double orbitPhase = 0.0;

    // The sines and cosines of 0 to chunkSize orbit steps, and of the
    // elevation's share of them, for the current orbit speed: in double to
    // carry the orbit from chunk to chunk, in float for the samples within one.
    struct OrbitSteps
    {
        double step = -1.0;
        std::array<double, chunkSize + 1> cosPhi {}, sinPhi {}, cosTheta {}, sinTheta {};
        alignas (cacheLine) std::array<float, chunkSize + 1> cosPhiF {}, sinPhiF {}, cosThetaF {}, sinThetaF {};
    };
    OrbitSteps orbitSteps;

    // The sines and cosines of the orbit angle and of the elevation's angle
    // where the next chunk starts, while they are known.
    struct OrbitRotation
    {
        double cosPhi = 1.0, sinPhi = 0.0, cosTheta = 1.0, sinTheta = 0.0;
        bool known = false;
    };
    OrbitRotation orbitRotation;

    // What one render call works with, and a chunk's positions and envelope
    // between its preparation and its finish.
    BlockSettings settings;
    double step2 = 0.0;
    alignas (cacheLine) float chunkX[chunkSize] {}, chunkZ[chunkSize] {}, chunkEnv[chunkSize] {};

    float velocity = 0.0f;
    int pitchWheel = 8192;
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
