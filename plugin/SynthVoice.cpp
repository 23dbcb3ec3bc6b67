#include "SynthVoice.h"
#include "FastMath.h"
#include "PluginProcessor.h"

namespace
{
    constexpr double twoPi = juce::MathConstants<double>::twoPi;

    // The filter needs its cutoff below half the sample rate; at rates under
    // about 41 kHz the 20 kHz ceiling would break that, so the ceiling follows the rate.
    constexpr double maxCutoffFractionOfSampleRate = 0.49;
    constexpr float minCutoff = 30.0f;
    constexpr float cutoffCeiling = 20000.0f;

    constexpr float nearestDistanceGain = 1.0f;
    constexpr float farthestDistanceGain = 0.72f;

    // The elevation follows 0.63 times the orbit angle.
    constexpr double elevationPerOrbitAngle = 0.63;

    double elevationAngle (double orbitAngle, int voiceIndex) noexcept
    {
        return elevationPerOrbitAngle * orbitAngle + 0.91 * voiceIndex;
    }

    /** The next phase in [0, 1): p + increment less its whole part. The whole
        part is taken off only when there is one, which gives the same result
        and keeps the floor out of the chain from one sample to the next. */
    double advancePhase (double p, double increment) noexcept
    {
        p += increment;
        return p >= 1.0 ? p - std::floor (p) : p;
    }

    /** One oscillator's wave over a chunk, from its phases. */
    QELVANE_VECTOR_CLONES void renderWave (int waveIndex, const double* phases, float* out, int numSamples) noexcept
    {
        switch (waveIndex)
        {
            case 1:
                for (int i = 0; i < numSamples; ++i)
                    out[i] = phases[i] < 0.5 ? 1.0f : -1.0f;
                break;

            case 2:
                for (int i = 0; i < numSamples; ++i)
                    out[i] = (float) FastMath::sinTwoPi (phases[i]);
                break;

            default:
                for (int i = 0; i < numSamples; ++i)
                    out[i] = (float) (2.0 * phases[i] - 1.0);
                break;
        }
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
    orbitPhase = voiceIndex * goldenAngle;
    filterState1 = filterState2 = 0.0f;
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
    s.wave1       = juce::roundToInt (value (waveformParam));
    s.wave2       = juce::roundToInt (value (waveform2Param));
    s.oscMix      = value (oscMixParam);
    s.detuneRatio = std::pow (2.0, (double) value (detuneParam) / 12.0);
    s.noise       = value (noiseParam);
    s.cutoff      = value (cutoffParam);
    filterR2      = (float) (1.0 / value (resonanceParam)); // the filter's damping
    s.filterEnv   = value (filterEnvParam);
    s.driveGain   = juce::Decibels::decibelsToGain (value (driveParam));
    s.spread      = value (spreadParam);
    s.depth       = value (depthParam);
    s.orbitStep   = ((double) value (motionParam) * 0.45 + 0.02) * twoPi / sampleRate;
    s.outputGain  = juce::Decibels::decibelsToGain (value (gainParam));
    updateOrbitSteps (s.orbitStep);

    return s;
}

void SynthVoice::renderNextBlock (juce::AudioBuffer<float>& outputBuffer, int startSample, int numSamples)
{
    auto* self = this;
    renderTogether (&self, 1, outputBuffer, startSample, numSamples);
}

bool SynthVoice::beginRender()
{
    if (getCurrentlyPlayingNote() < 0)
        return false;

    if (releasePending && ! grabbed.load())
    {
        releasePending = false;

        if (adsr.isActive())
            adsr.noteOff();
    }

    settings = readParameters();
    step2 = phaseIncrement * settings.detuneRatio;
    return true;
}

void SynthVoice::endRender()
{
    if (! adsr.isActive())
        freeVoice();
}

//==============================================================================
struct SynthVoice::FilterLanes
{
    static constexpr int width = 8;

    // The filter's input, already scaled by g h; its output is written over it.
    alignas (32) float x[chunkSize][width];
    alignas (32) float g[chunkSize][width];
    alignas (32) float gh[chunkSize][width];
    alignas (32) float ghDamping[chunkSize][width];
    alignas (32) float state1[width], state2[width];
};

namespace
{
    // Eight floats that GCC and clang turn into vector instructions: two SSE
    // registers on the baseline, one AVX register where the AVX2 clone runs.
    // A row of the lanes is one of these, so rows are read as such in place.
    typedef float Lanes __attribute__ ((vector_size (32), aligned (32), may_alias));
    static_assert (sizeof (Lanes) == 8 * sizeof (float));
}

// The filter of up to eight voices at once, the only stage that depends on the
// sample before: each lane computes exactly what the voice's own filter would.
QELVANE_VECTOR_CLONES void SynthVoice::runFilterLanes (FilterLanes& lanes, int numSamples) noexcept
{
    auto row = [] (float* p) -> Lanes& { return *reinterpret_cast<Lanes*> (p); };
    auto s1 = row (lanes.state1), s2 = row (lanes.state2);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto g = row (lanes.g[i]);
        const auto a = row (lanes.x[i]) - row (lanes.ghDamping[i]) * s1 - row (lanes.gh[i]) * s2;
        const auto yBP = a + s1;
        s1 = a + yBP;
        const auto b = g * yBP;
        const auto yLP = b + s2;
        s2 = b + yLP;
        row (lanes.x[i]) = yLP;
    }

    row (lanes.state1) = s1;
    row (lanes.state2) = s2;
}

void SynthVoice::renderTogether (SynthVoice* const* voices, int numVoices,
                                 juce::AudioBuffer<float>& outputBuffer, int startSample, int numSamples)
{
    // More voices than the list below holds render in turns; the sums keep their order.
    if (numVoices > maxRenderedTogether)
    {
        renderTogether (voices, maxRenderedTogether, outputBuffer, startSample, numSamples);
        renderTogether (voices + maxRenderedTogether, numVoices - maxRenderedTogether, outputBuffer, startSample, numSamples);
        return;
    }

    // The voices with a note, in the order given.
    std::array<SynthVoice*, maxRenderedTogether> sounding {};
    int numSounding = 0;

    for (int i = 0; i < numVoices; ++i)
        if (voices[i]->beginRender())
            sounding[(size_t) numSounding++] = voices[i];

    auto* left = outputBuffer.getWritePointer (0, startSample);
    auto* right = outputBuffer.getNumChannels() > 1 ? outputBuffer.getWritePointer (1, startSample) : nullptr;
    FilterLanes lanes;

    for (int done = 0; done < numSamples; done += chunkSize)
    {
        const auto count = juce::jmin (chunkSize, numSamples - done);

        for (int first = 0; first < numSounding; first += FilterLanes::width)
        {
            const auto inGroup = juce::jmin (FilterLanes::width, numSounding - first);
            auto* group = sounding.data() + first;

            // Lanes without a voice compute zeros.
            for (int lane = inGroup; lane < FilterLanes::width; ++lane)
            {
                lanes.state1[lane] = lanes.state2[lane] = 0.0f;
                for (int i = 0; i < count; ++i)
                    lanes.x[i][lane] = lanes.g[i][lane] = lanes.gh[i][lane] = lanes.ghDamping[i][lane] = 0.0f;
            }

            for (int lane = 0; lane < inGroup; ++lane)
                group[lane]->prepareChunk (count, lanes, lane);

            runFilterLanes (lanes, count);

            for (int lane = 0; lane < inGroup; ++lane)
                group[lane]->finishChunk (left + done, right != nullptr ? right + done : nullptr, count, lanes, lane);
        }
    }

    for (int i = 0; i < numSounding; ++i)
        sounding[(size_t) i]->endRender();
}

void SynthVoice::updateOrbitSteps (double step)
{
    if (step == orbitSteps.step)
        return;

    // Built by turning one step at a time: cheap enough for a speed that is
    // automated, and exact to about 1e-14 over a chunk.
    orbitSteps.step = step;
    const auto cosStep = std::cos (step), sinStep = std::sin (step);
    const auto cosThetaStep = std::cos (elevationPerOrbitAngle * step), sinThetaStep = std::sin (elevationPerOrbitAngle * step);
    auto& t = orbitSteps;
    t.cosPhi[0] = t.cosTheta[0] = 1.0;
    t.sinPhi[0] = t.sinTheta[0] = 0.0;

    for (size_t k = 1; k < (size_t) chunkSize; ++k)
    {
        t.cosPhi[k] = t.cosPhi[k - 1] * cosStep - t.sinPhi[k - 1] * sinStep;
        t.sinPhi[k] = t.sinPhi[k - 1] * cosStep + t.cosPhi[k - 1] * sinStep;
        t.cosTheta[k] = t.cosTheta[k - 1] * cosThetaStep - t.sinTheta[k - 1] * sinThetaStep;
        t.sinTheta[k] = t.sinTheta[k - 1] * cosThetaStep + t.cosTheta[k - 1] * sinThetaStep;
    }
}

QELVANE_VECTOR_CLONES void SynthVoice::computeOrbit (int numSamples, const BlockSettings& s, float* xs, float* zs)
{
    auto angleAfter = orbitPhase;
    for (int i = 0; i < numSamples; ++i)
        angleAfter += s.orbitStep;

    Position last;

    if (orbitPhase < twoPi && angleAfter < twoPi)
    {
        // Within a turn, the angles k samples on are the chunk's first angles
        // turned by k steps, whose sines and cosines are kept in a table: every
        // sample's position without a call to the library's trigonometry.
        const auto cosPhi0 = std::cos (orbitPhase), sinPhi0 = std::sin (orbitPhase);
        const auto theta0 = elevationAngle (orbitPhase, voiceIndex);
        const auto cosTheta0 = std::cos (theta0), sinTheta0 = std::sin (theta0);
        const auto& t = orbitSteps;

        for (int k = 0; k < numSamples; ++k)
        {
            const auto cosPhi = cosPhi0 * t.cosPhi[(size_t) k] - sinPhi0 * t.sinPhi[(size_t) k];
            const auto sinPhi = sinPhi0 * t.cosPhi[(size_t) k] + cosPhi0 * t.sinPhi[(size_t) k];
            const auto elevation = 0.9 * (sinTheta0 * t.cosTheta[(size_t) k] + cosTheta0 * t.sinTheta[(size_t) k]);
            const auto cosElevation = FastMath::cosNear0 (elevation);
            xs[k] = (float) (cosPhi * cosElevation) * s.spread;
            zs[k] = (float) (sinPhi * cosElevation) * s.spread * s.depth;
        }

        const auto k = (size_t) numSamples - 1;
        const auto elevation = 0.9 * (sinTheta0 * t.cosTheta[k] + cosTheta0 * t.sinTheta[k]);
        last = { xs[k], (float) FastMath::sinNear0 (elevation) * s.spread, zs[k] };
    }
    else
    {
        // A turn ends in this chunk, where the elevation jumps: every sample exactly.
        auto angle = orbitPhase;
        for (int i = 0; i < numSamples; ++i)
        {
            const auto elevation = 0.9 * std::sin (elevationAngle (angle, voiceIndex));
            const auto cosElevation = std::cos (elevation);
            last = { (float) (std::cos (angle) * cosElevation) * s.spread,
                     (float) std::sin (elevation) * s.spread,
                     (float) (std::sin (angle) * cosElevation) * s.spread * s.depth };
            xs[i] = last.x;
            zs[i] = last.z;

            // A subtraction is exact here and equals the remainder; only a note's
            // first step from a start angle beyond two turns needs fmod.
            angle += s.orbitStep;
            if (angle >= twoPi)
                angle = angle >= 2.0 * twoPi ? std::fmod (angle, twoPi) : angle - twoPi;
        }
        angleAfter = angle;
    }

    orbitPhase = angleAfter;

    // Published for the view, which only ever shows the latest position: each
    // coordinate needs to be whole, not ordered against anything, so a relaxed
    // store does (a sequentially consistent one is a full fence on x86).
    x.store (last.x, std::memory_order_relaxed);
    y.store (last.y, std::memory_order_relaxed);
    z.store (last.z, std::memory_order_relaxed);
}

QELVANE_VECTOR_CLONES void SynthVoice::computeFilterCoefficients (const float* cutoffs, int numSamples, float* gs, float* hs)
{
    bool moved = false;
    for (int i = 0; i < numSamples; ++i)
        moved |= cutoffs[i] != filterCutoff;

    if (moved)
    {
        const auto r2 = filterR2;
        const auto piOverRate = juce::MathConstants<double>::pi / sampleRate;

        for (int i = 0; i < numSamples; ++i)
        {
            const auto g = (float) FastMath::tanQuarterTurn (piOverRate * cutoffs[i]);
            gs[i] = g;
            hs[i] = (float) (1.0 / (1.0 + r2 * g + g * g));
        }

        filterCutoff = cutoffs[numSamples - 1];
        filterG = gs[numSamples - 1];
        return;
    }

    // Same cutoff throughout (a held sustain, or no envelope on the cutoff);
    // the resonance may still have moved.
    const auto h = (float) (1.0 / (1.0 + filterR2 * filterG + filterG * filterG));
    std::fill (gs, gs + numSamples, filterG);
    std::fill (hs, hs + numSamples, h);
}

QELVANE_VECTOR_CLONES void SynthVoice::prepareChunk (int n, FilterLanes& lanes, int lane)
{
    const auto& s = settings;
    float o1[chunkSize], o2[chunkSize], pre[chunkSize], cutoffs[chunkSize], gs[chunkSize], hs[chunkSize];
    double phases1[chunkSize], phases2[chunkSize];
    auto* xs = chunkX;
    auto* zs = chunkZ;
    auto* env = chunkEnv;

    // Where the voice is: on its orbit, or where the user holds it.
    if (grabbed.load())
    {
        std::fill (xs, xs + n, x.load (std::memory_order_relaxed));
        std::fill (zs, zs + n, z.load (std::memory_order_relaxed));
    }
    else
    {
        computeOrbit (n, s, xs, zs);
    }

    for (int i = 0; i < n; ++i)
        env[i] = adsr.getNextSample();

    for (int i = 0; i < n; ++i)
    {
        phases1[i] = phase;
        phase = advancePhase (phase, phaseIncrement);
        phases2[i] = phase2;
        phase2 = advancePhase (phase2, step2);
    }

    renderWave (s.wave1, phases1, o1, n);
    renderWave (s.wave2, phases2, o2, n);

    // The noise is added on top of the oscillators; the generator advances every
    // sample. Without noise only its place in the sequence matters, which one
    // jump reaches (the numbers would be multiplied by zero).
    float noise[chunkSize];
    if (s.noise != 0.0f)
    {
        nextNoise (noise, n);
    }
    else
    {
        skipNoise (n);
        std::fill (noise, noise + n, 0.5f);
    }

    for (int i = 0; i < n; ++i)
        pre[i] = o1[i] + (o2[i] - o1[i]) * s.oscMix + s.noise * (2.0f * noise[i] - 1.0f);

    const auto highestCutoff = maxCutoff;
    for (int i = 0; i < n; ++i)
    {
        const auto cutoff = s.cutoff * FastMath::exp2 (env[i] * s.filterEnv * 5.0f);
        cutoffs[i] = std::min (std::max (cutoff, minCutoff), highestCutoff);
    }

    computeFilterCoefficients (cutoffs, n, gs, hs);

    for (int i = 0; i < n; ++i)
        pre[i] = FastMath::tanh (pre[i] * s.driveGain);

    // The filter's high-pass output only ever enters multiplied by g, so g h is
    // taken into the coefficients beforehand, which shortens the chain from one
    // sample to the next: a = g yHP = gh x - gh (g + R2) s1 - gh s2.
    for (int i = 0; i < n; ++i)
    {
        const auto gh = gs[i] * hs[i];
        lanes.g[i][lane] = gs[i];
        lanes.gh[i][lane] = gh;
        lanes.ghDamping[i][lane] = gh * (gs[i] + filterR2);
        lanes.x[i][lane] = pre[i] * gh;
    }

    lanes.state1[lane] = filterState1;
    lanes.state2[lane] = filterState2;
}

QELVANE_VECTOR_CLONES void SynthVoice::finishChunk (float* left, float* right, int n, const FilterLanes& lanes, int lane)
{
    filterState1 = lanes.state1[lane];
    filterState2 = lanes.state2[lane];

    const auto& s = settings;
    const auto* xs = chunkX;
    const auto* zs = chunkZ;
    const auto* env = chunkEnv;

    for (int i = 0; i < n; ++i)
    {
        const auto distanceGain = farthestDistanceGain
                                + (nearestDistanceGain - farthestDistanceGain) * (zs[i] + 1.0f) / 2.0f;
        const auto out = lanes.x[i][lane] * (env[i] * velocity) * s.outputGain * distanceGain;

        if (right == nullptr)
        {
            left[i] += out;
        }
        else
        {
            // Constant-power pan: the two gains' squares always add up to one.
            const auto pan = xs[i] < -1.0f ? -1.0f : (xs[i] > 1.0f ? 1.0f : xs[i]);
            left[i]  += std::sqrt ((1.0f - pan) * 0.5f) * out;
            right[i] += std::sqrt ((1.0f + pan) * 0.5f) * out;
        }
    }

    level.store (env[n - 1] * velocity, std::memory_order_relaxed);
}

namespace
{
    // juce::Random's 48-bit linear congruential generator, and the step that jumps
    // k numbers ahead at once: seed' = seed * multiplier + increment (mod 2^48).
    constexpr juce::uint64 lcgMask = 0xffffffffffffULL;

    struct LcgJump { juce::uint64 multiplier, increment; };

    constexpr LcgJump lcgJump (int k)
    {
        LcgJump jump { 1, 0 };
        for (int i = 0; i < k; ++i)
            jump = { (jump.multiplier * 0x5deece66dULL) & lcgMask, (jump.increment * 0x5deece66dULL + 11) & lcgMask };
        return jump;
    }

    constexpr int lcgChains = 4;

    // Jumps of 1 to 64 numbers: the first four drive the chains, any one skips a chunk.
    struct LcgJumpTable
    {
        constexpr LcgJumpTable()
        {
            for (int k = 1; k <= 64; ++k)
                jumps[k - 1] = lcgJump (k);
        }

        LcgJump jumps[64] {};
    };

    constexpr LcgJumpTable lcgJumpTable;
    constexpr const LcgJump* lcgJumps = lcgJumpTable.jumps;

    float lcgFloat (juce::uint64 seed) noexcept
    {
        const auto value = (float) (juce::uint32) (int) (seed >> 16) / ((float) std::numeric_limits<juce::uint32>::max() + 1.0f);
        return value == 1.0f ? 1.0f - std::numeric_limits<float>::epsilon() : value;
    }
}

void SynthVoice::skipNoise (int numSamples)
{
    static_assert (chunkSize <= 64, "a chunk is skipped with one jump");
    if (numSamples <= 0)
        return;

    const auto& jump = lcgJumps[numSamples - 1];
    random.setSeed ((juce::int64) (((juce::uint64) random.getSeed() * jump.multiplier + jump.increment) & lcgMask));
}

void SynthVoice::nextNoise (float* values, int numSamples)
{
    // The same numbers, in the same order, as juce::Random::nextFloat gives,
    // without a call per sample. One number depends on the one before, a chain
    // no faster than a multiplication; four chains, each jumping four numbers
    // at a time, give the same sequence four times as fast.
    const auto seed = (juce::uint64) random.getSeed();
    if (numSamples <= 0)
        return;

    juce::uint64 chains[lcgChains];
    for (int j = 0; j < lcgChains; ++j)
        chains[j] = (seed * lcgJumps[j].multiplier + lcgJumps[j].increment) & lcgMask;

    const auto& jumpAhead = lcgJumps[lcgChains - 1];
    juce::uint64 last = seed;

    for (int i = 0; i < numSamples; i += lcgChains)
    {
        for (int j = 0; j < lcgChains && i + j < numSamples; ++j)
        {
            values[i + j] = lcgFloat (chains[j]);
            last = chains[j];
            chains[j] = (chains[j] * jumpAhead.multiplier + jumpAhead.increment) & lcgMask;
        }
    }

    random.setSeed ((juce::int64) last);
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
