#include "SynthVoice.h"
#include "SynthSound.h"

#include <cstring>

namespace
{
    // The filter needs its cutoff below half the sample rate; at rates under
    // about 41 kHz the 20 kHz ceiling would break that, so the ceiling follows the rate.
    constexpr double maxCutoffFractionOfSampleRate = 0.49;
    constexpr float minCutoff = 30.0f;
    constexpr float cutoffCeiling = 20000.0f;

    /** True if every value has the same bits as the given one: a test written
        on the bits, which the compiler turns into a vector loop. */
    bool allEqualTo (float value, const float* values, int numSamples) noexcept
    {
        std::uint32_t first, differences = 0;
        std::memcpy (&first, &value, sizeof (first));

        for (int i = 0; i < numSamples; ++i)
        {
            std::uint32_t bits;
            std::memcpy (&bits, values + i, sizeof (bits));
            differences |= bits ^ first;
        }

        return differences == 0;
    }

    /** True if no value is infinite or NaN: a test on the exponent bits, which
        the compiler turns into a vector loop. */
    bool allFinite (const float* values, int numSamples) noexcept
    {
        constexpr std::uint32_t exponent = 0x7f800000;
        std::uint32_t nonFinite = 0;

        for (int i = 0; i < numSamples; ++i)
        {
            std::uint32_t bits;
            std::memcpy (&bits, values + i, sizeof (bits));
            nonFinite |= (bits & exponent) == exponent ? 1u : 0u;
        }

        return nonFinite == 0;
    }
}

//==============================================================================
SynthVoice::SynthVoice (int index)
    : orbit (index), voiceIndex (index)
{
}

SynthVoice::~SynthVoice() = default;

void SynthVoice::prepare (double newSampleRate, int)
{
    sampleRate = newSampleRate;
    maxCutoff = (float) juce::jmin ((double) cutoffCeiling, maxCutoffFractionOfSampleRate * sampleRate);
    adsr.setSampleRate (sampleRate);

    filterState1 = filterState2 = 0.0f;
    filterCutoff = -1.0f; // the coefficients depend on the rate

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
    orbit.start();
    filterState1 = filterState2 = 0.0f;
    updatePhaseIncrement();
    adsr.noteOn();

    releasePending = false;
    noteStarted = true;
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

void SynthVoice::renderNextBlock (juce::AudioBuffer<float>&, int, int)
{
    jassertfalse; // render through QelvaneSynthesiser
}

void SynthVoice::updatePhaseIncrement()
{
    const auto bendSemitones = (pitchWheel - 8192) / 8192.0 * 2.0;
    phaseIncrement = frequency * std::pow (2.0, bendSemitones / 12.0) / sampleRate;
}

//==============================================================================
void SynthVoice::beginRender (const BlockSettings& newSettings)
{
    if (releasePending && ! grabbed.load())
    {
        releasePending = false;

        if (adsr.isActive())
            adsr.noteOff();
    }

    settings = newSettings;
    adsrParams = settings.envelope;
    adsr.setParameters (adsrParams);
    filterR2 = settings.damping;
    step2 = phaseIncrement * settings.detuneRatio;
}

void SynthVoice::endRender()
{
    if (! adsr.isActive())
        freeVoice();
}

QELVANE_VECTOR_CLONES void SynthVoice::prepareChunk (int n, LaneKernels::ChunkLanes& lanes, int lane,
                                                     const VoiceOrbit::StepTable& orbitSteps)
{
    const auto& s = settings;

    // Where the voice is: on its orbit, or where the user holds it.
    if (grabbed.load())
    {
        chunkEnd = { x.load (std::memory_order_relaxed), y.load (std::memory_order_relaxed), z.load (std::memory_order_relaxed) };
        std::fill (chunkX, chunkX + n, chunkEnd.x);
        std::fill (chunkZ, chunkZ + n, chunkEnd.z);
    }
    else
    {
        chunkEnd = orbit.follow (n, orbitSteps, s.spread, s.depth, chunkX, chunkZ);

        // Published for the view, which only ever shows the latest position: each
        // coordinate needs to be whole, not ordered against anything, so a relaxed
        // store does (a sequentially consistent one is a full fence on x86).
        x.store (chunkEnd.x, std::memory_order_relaxed);
        y.store (chunkEnd.y, std::memory_order_relaxed);
        z.store (chunkEnd.z, std::memory_order_relaxed);
    }

    const auto envelopeHeld = renderEnvelope (chunkEnv, n);

    lanes.start1[lane] = phase;
    lanes.start2[lane] = phase2;
    lanes.increment1[lane] = phaseIncrement;
    lanes.increment2[lane] = step2;

    // The noise is added on top of the oscillators; the generator advances every
    // sample. Without noise only its place in the sequence matters, which one
    // jump reaches (the numbers would be multiplied by zero).
    if (s.noise != 0.0f)
    {
        alignas (Chunk::alignment) float numbers[Chunk::maxSamples];
        noise.next (numbers, n);
        for (int i = 0; i < n; ++i)
            lanes.noise[i][lane] = numbers[i];
    }
    else
    {
        noise.skip (n);
    }

    // The cutoff follows the envelope: one value for the chunk while either holds still.
    const auto cutoffHeld = envelopeHeld || s.filterEnv == 0.0f;
    alignas (Chunk::alignment) float cutoffs[Chunk::maxSamples];

    for (int i = 0; i < (cutoffHeld ? 1 : n); ++i)
    {
        const auto cutoff = s.cutoff * FastMath::exp2 (chunkEnv[i] * s.filterEnv * 5.0f);
        cutoffs[i] = std::min (std::max (cutoff, minCutoff), maxCutoff);
    }

    lanes.cutoffHeld[lane] = cutoffHeld;

    if (cutoffHeld)
    {
        // The resonance may have moved even so.
        const auto c = LaneKernels::filterCoefficients (heldFilterTan (cutoffs[0]), filterR2);
        lanes.heldCutoff[lane] = cutoffs[0];
        lanes.heldG[lane] = c.g;
        lanes.heldGh[lane] = c.gh;
        lanes.heldGhDamping[lane] = c.ghDamping;
    }
    else
    {
        // The group's coefficients follow from every lane's cutoffs in one pass.
        for (int i = 0; i < n; ++i)
            lanes.g[i][lane] = cutoffs[i];

        filterCutoff = -1.0f; // no held tan to reuse
    }

    lanes.state1[lane] = filterState1;
    lanes.state2[lane] = filterState2;
}

FastMath::Fraction SynthVoice::heldFilterTan (float cutoff)
{
    // tan is only taken again when the cutoff moved since the chunk before.
    if (cutoff != filterCutoff)
    {
        filterCutoff = cutoff;
        filterTan = FastMath::tanQuarterTurnFraction (juce::MathConstants<double>::pi / sampleRate * cutoff);
    }

    return filterTan;
}

QELVANE_VECTOR_CLONES bool SynthVoice::renderEnvelope (float* values, int numSamples)
{
    // The framework's envelope applied to ones gives its next values, and in its
    // sustain does so at once instead of one step per sample. In the sustain
    // that form leaves the envelope's level where it was, though: were the
    // sustain level moved meanwhile, a release would start from the old one.
    // A single step first brings the level current (in the sustain every
    // step only does that; elsewhere it is the chunk's first value).
    values[0] = adsr.getNextSample();

    if (values[0] == adsrParams.sustain)
    {
        std::fill (values + 1, values + numSamples, 1.0f);
        float* channels[] = { values + 1 };
        juce::AudioBuffer<float> rest (channels, 1, numSamples - 1);
        adsr.applyEnvelopeToBuffer (rest, 0, numSamples - 1);
    }
    else
    {
        // Moving: step by step, on a copy whose address never leaves this
        // function, so that the compiler keeps its level in a register.
        auto envelope = adsr;
        for (int i = 1; i < numSamples; ++i)
            values[i] = envelope.getNextSample();

        adsr = envelope;
    }

    return allEqualTo (values[0], values, numSamples);
}

QELVANE_VECTOR_CLONES bool SynthVoice::finishChunk (int n, const LaneKernels::ChunkLanes& lanes, int lane,
                                                    OutputStage::VoiceChunk& chunk)
{
    phase = lanes.start1[lane];
    phase2 = lanes.start2[lane];

    filterState1 = lanes.state1[lane];
    filterState2 = lanes.state2[lane];

    const auto gain = velocity * settings.outputGain;

    for (int i = 0; i < n; ++i)
        chunkSound[i] = lanes.signal[i][lane] * chunkEnv[i] * gain;

    // A voice whose sound or place is no longer a finite number, by whatever
    // route, is silenced and ended rather than carried on: its filter would
    // otherwise pass NaNs on for as long as its note lasts.
    const float end[] = { chunkEnd.x, chunkEnd.y, chunkEnd.z };
    if (! (allFinite (chunkSound, n) && allFinite (chunkX, n) && allFinite (chunkZ, n) && allFinite (end, 3)))
    {
        resetToSilence();
        return false;
    }

    chunk = { voiceIndex, chunkSound, { chunkX, chunkZ, chunkEnd }, std::exchange (noteStarted, false) };
    level.store (chunkEnv[n - 1] * velocity, std::memory_order_relaxed);
    return true;
}

void SynthVoice::resetToSilence()
{
    adsr.reset();
    filterState1 = filterState2 = 0.0f;
    filterCutoff = -1.0f;
    phase = phase2 = 0.0;
    orbit.start();
    level.store (0.0f, std::memory_order_relaxed);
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
    state.x = x.load (std::memory_order_relaxed);
    state.y = y.load (std::memory_order_relaxed);
    state.z = z.load (std::memory_order_relaxed);
    state.level = level.load (std::memory_order_relaxed);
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
    x.store (juce::jlimit (-1.0f, 1.0f, newX), std::memory_order_relaxed);
    y.store (juce::jlimit (-1.0f, 1.0f, newY), std::memory_order_relaxed);
    z.store (juce::jlimit (-1.0f, 1.0f, newZ), std::memory_order_relaxed);
}
