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
        and keeps the floor out of the chain from one sample to the next. The
        phase is added up one sample at a time, never computed from the note's
        start: a frequency such as 220 Hz at 48 kHz lands exactly on its wave's
        edges, and only the same additions land on the same side of them. */
    double advancePhase (double p, double increment) noexcept
    {
        p += increment;
        return p >= 1.0 ? p - std::floor (p) : p;
    }

    /** The filter's coefficients g = tan (pi fc / fs), g h with h = 1 / (1 + R2 g + g^2),
        and g h (g + R2), from g as a fraction n / d, with one division for all:
        g h = n d / q and g h (g + R2) = n (n + R2 d) / q, where q = d^2 + R2 n d + n^2. */
    struct FilterCoefficients { float g, gh, ghDamping; };

    FilterCoefficients filterCoefficients (FastMath::Fraction tan, float r2) noexcept
    {
        const auto n = tan.numerator, d = tan.denominator;
        const auto q = d * (d + r2 * n) + n * n;
        const auto inverse = 1.0f / (d * q);
        const auto overQ = d * inverse;
        return { n * q * inverse, n * d * overQ, n * (n + r2 * d) * overQ };
    }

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

    /** One oscillator's wave from its phases p, each given as 1 - 2p: the saw
        2p - 1 is its negative exactly, the square's p < 0.5 is its sign, and
        sin (2 pi p) = sin (pi (1 - 2p)). */
    QELVANE_VECTOR_CLONES void renderWave (int waveIndex, const float* centredPhases, float* out, int numSamples) noexcept
    {
        switch (waveIndex)
        {
            case 1:
                for (int i = 0; i < numSamples; ++i)
                    out[i] = centredPhases[i] > 0.0f ? 1.0f : -1.0f;
                break;

            case 2:
                for (int i = 0; i < numSamples; ++i)
                    out[i] = FastMath::sinPif (centredPhases[i]);
                break;

            default:
                for (int i = 0; i < numSamples; ++i)
                    out[i] = -centredPhases[i];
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
    orbitRotation.known = false;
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
SynthVoice::BlockSettings SynthVoice::readParameters() const
{
    auto value = [this] (ParameterSlot slot) { return parameterValues[(size_t) slot]->load(); };

    BlockSettings s;
    s.envelope    = { value (attackParam), value (decayParam), value (sustainParam), value (releaseParam) };
    s.wave1       = juce::roundToInt (value (waveformParam));
    s.wave2       = juce::roundToInt (value (waveform2Param));
    s.oscMix      = value (oscMixParam);
    s.detuneRatio = std::pow (2.0, (double) value (detuneParam) / 12.0);
    s.noise       = value (noiseParam);
    s.cutoff      = value (cutoffParam);
    s.damping     = (float) (1.0 / value (resonanceParam));
    s.filterEnv   = value (filterEnvParam);
    s.driveGain   = juce::Decibels::decibelsToGain (value (driveParam));
    s.spread      = value (spreadParam);
    s.depth       = value (depthParam);
    s.orbitStep   = ((double) value (motionParam) * 0.45 + 0.02) * twoPi / sampleRate;
    s.outputGain  = juce::Decibels::decibelsToGain (value (gainParam));
    s.piOverRate  = juce::MathConstants<double>::pi / sampleRate;
    return s;
}

void SynthVoice::renderNextBlock (juce::AudioBuffer<float>& outputBuffer, int startSample, int numSamples)
{
    auto* self = this;
    renderTogether (&self, 1, outputBuffer, startSample, numSamples);
}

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

//==============================================================================
struct SynthVoice::ChunkLanes
{
    static constexpr int width = 8;

    // Each oscillator's phase p at every sample, as 1 - 2p (see renderWave), and
    // where and how fast each one goes on; the start becomes the next chunk's
    // start once the phases are out.
    alignas (cacheLine) float centred1[chunkSize][width], centred2[chunkSize][width];
    alignas (cacheLine) double start1[width], start2[width], increment1[width], increment2[width];

    // The noise, when there is any, as each voice's own generator draws it.
    alignas (cacheLine) float noise[chunkSize][width];

    // The filter's coefficients at every sample (g holds the cutoffs until
    // they are known), or, for a voice whose cutoff holds still over the chunk,
    // once in the `held` rows.
    alignas (cacheLine) float g[chunkSize][width], gh[chunkSize][width], ghDamping[chunkSize][width];
    alignas (cacheLine) float heldCutoff[width], heldG[width], heldGh[width], heldGhDamping[width];
    bool cutoffHeld[width];

    // The waves, then the filter's input (already scaled by g h), then its output.
    alignas (cacheLine) float signal[chunkSize][width], secondWave[chunkSize][width];
    alignas (cacheLine) float state1[width], state2[width];

    // Whether every lane's cutoff holds still over the chunk.
    bool cutoffsHeld = true;

    /** A lane without a voice computes silence. */
    void clearLane (int lane, int numSamples, bool withNoise) noexcept
    {
        start1[lane] = start2[lane] = increment1[lane] = increment2[lane] = 0.0;
        heldCutoff[lane] = heldG[lane] = heldGh[lane] = heldGhDamping[lane] = 0.0f;
        cutoffHeld[lane] = true;
        state1[lane] = state2[lane] = 0.0f;

        if (withNoise)
            for (int i = 0; i < numSamples; ++i)
                noise[i][lane] = 0.5f;
    }

    /** A table's rows, which lie one after another, as one run of values. */
    static float* allRows (float (&table)[chunkSize][width]) noexcept { return &table[0][0]; }

    /** A group without voices: its filter reads silence. */
    void clearGroup (int numSamples) noexcept
    {
        for (int lane = 0; lane < width; ++lane)
            clearLane (lane, numSamples, false);

        cutoffsHeld = true;
        std::fill (allRows (signal), allRows (signal) + numSamples * width, 0.0f);
    }

    /** A lane whose cutoff holds still, written out sample by sample for a
        chunk in which another lane's cutoff moves. */
    void spreadHeldCutoff (int lane, int numSamples) noexcept
    {
        for (int i = 0; i < numSamples; ++i)
            g[i][lane] = heldCutoff[lane];
    }
};

namespace
{
    // Eight floats, four doubles and four floats that GCC and clang turn into
    // vector instructions: two SSE registers or one on the baseline, one AVX
    // register where the AVX2 clone runs. A row of the lanes, or half of one,
    // is one of these, read in place.
    typedef float Lanes __attribute__ ((vector_size (32), aligned (32), may_alias));
    typedef double Doubles __attribute__ ((vector_size (32), aligned (32), may_alias));
    typedef float HalfLanes __attribute__ ((vector_size (16), aligned (16), may_alias));
    static_assert (sizeof (Lanes) == 8 * sizeof (float) && sizeof (Doubles) == 4 * sizeof (double)
                   && sizeof (HalfLanes) == 4 * sizeof (float));

    Lanes& lanesAt (float* p) noexcept           { return *reinterpret_cast<Lanes*> (p); }
    HalfLanes& halfLanesAt (float* p) noexcept   { return *reinterpret_cast<HalfLanes*> (p); }
    Doubles& doublesAt (double* p) noexcept      { return *reinterpret_cast<Doubles*> (p); }
    const Doubles& doublesAt (const double* p) noexcept { return *reinterpret_cast<const Doubles*> (p); }
}

// The oscillators' phases, a chain from one sample to the next in every voice:
// eight voices' chains advance side by side in each group, each lane adding
// exactly as advancePhase does, and two groups' chains in the same loop, so
// that one group's additions proceed while the other's wait for theirs.
QELVANE_VECTOR_CLONES void SynthVoice::runPhaseLanes (ChunkLanes& first, ChunkLanes& second, int numSamples) noexcept
{
    constexpr int width = ChunkLanes::width;

    // Below one cycle per sample a phase that passes 1 is below 2, and taking 1
    // off is taking its whole part off. Above (a very high note at a low rate)
    // each phase is advanced on its own.
    bool belowOneCycle = true;
    for (auto* lanes : { &first, &second })
        for (int v = 0; v < width; ++v)
            belowOneCycle &= lanes->increment1[v] < 1.0 && lanes->increment2[v] < 1.0;

    if (! belowOneCycle)
    {
        for (auto* lanes : { &first, &second })
            for (int v = 0; v < width; ++v)
                for (int i = 0; i < numSamples; ++i)
                {
                    lanes->centred1[i][v] = (float) (1.0 - 2.0 * lanes->start1[v]);
                    lanes->centred2[i][v] = (float) (1.0 - 2.0 * lanes->start2[v]);
                    lanes->start1[v] = advancePhase (lanes->start1[v], lanes->increment1[v]);
                    lanes->start2[v] = advancePhase (lanes->start2[v], lanes->increment2[v]);
                }
        return;
    }

    // A quarter of a group's phases: four lanes of one oscillator.
    struct Quarter
    {
        Doubles phase, increment;
        double* start;
        float* centred;

        Quarter (double* starts, const double* increments, float* firstCentred)
            : phase (doublesAt (starts)), increment (doublesAt (increments)),
              start (starts), centred (firstCentred) {}

        void step (int i) noexcept
        {
            const Doubles one = { 1.0, 1.0, 1.0, 1.0 };
            halfLanesAt (centred + i * width) = __builtin_convertvector (one - (phase + phase), HalfLanes);
            phase += increment;
            phase = phase >= one ? phase - one : phase;
        }

        void finish() noexcept { doublesAt (start) = phase; }
    };

    // Each group's two oscillators, each in two quarters of four lanes.
    Quarter quarters[] = {
        { first.start1,      first.increment1,      ChunkLanes::allRows (first.centred1) },
        { first.start1 + 4,  first.increment1 + 4,  ChunkLanes::allRows (first.centred1) + 4 },
        { first.start2,      first.increment2,      ChunkLanes::allRows (first.centred2) },
        { first.start2 + 4,  first.increment2 + 4,  ChunkLanes::allRows (first.centred2) + 4 },
        { second.start1,     second.increment1,     ChunkLanes::allRows (second.centred1) },
        { second.start1 + 4, second.increment1 + 4, ChunkLanes::allRows (second.centred1) + 4 },
        { second.start2,     second.increment2,     ChunkLanes::allRows (second.centred2) },
        { second.start2 + 4, second.increment2 + 4, ChunkLanes::allRows (second.centred2) + 4 },
    };

    for (int i = 0; i < numSamples; ++i)
        for (auto& q : quarters)
            q.step (i);

    for (auto& q : quarters)
        q.finish();
}

// The filter's coefficients for every lane and sample from the cutoffs, in one
// pass over the group rather than one per voice.
QELVANE_VECTOR_CLONES void SynthVoice::computeLaneCoefficients (ChunkLanes& lanes, int numSamples, const BlockSettings& s) noexcept
{
    auto* g = ChunkLanes::allRows (lanes.g);
    auto* gh = ChunkLanes::allRows (lanes.gh);
    auto* ghDamping = ChunkLanes::allRows (lanes.ghDamping);
    const auto r2 = s.damping;

    for (int k = 0; k < numSamples * ChunkLanes::width; ++k)
    {
        const auto c = filterCoefficients (FastMath::tanQuarterTurnFraction (s.piOverRate * g[k]), r2);
        g[k] = c.g;
        gh[k] = c.gh;
        ghDamping[k] = c.ghDamping;
    }
}

// Everything between the phases and the filter, the same for every voice and
// sample: the waves, their mix, the noise, the drive, the scaling by g h.
QELVANE_VECTOR_CLONES void SynthVoice::shapeLanes (ChunkLanes& lanes, int numSamples, const BlockSettings& s) noexcept
{
    constexpr int width = ChunkLanes::width;
    const auto count = numSamples * width;
    auto* mix = ChunkLanes::allRows (lanes.signal);
    auto* second = ChunkLanes::allRows (lanes.secondWave);

    renderWave (s.wave1, ChunkLanes::allRows (lanes.centred1), mix, count);
    renderWave (s.wave2, ChunkLanes::allRows (lanes.centred2), second, count);

    for (int k = 0; k < count; ++k)
        mix[k] = mix[k] + (second[k] - mix[k]) * s.oscMix;

    if (s.noise != 0.0f)
    {
        const auto* noise = ChunkLanes::allRows (lanes.noise);
        for (int k = 0; k < count; ++k)
            mix[k] = mix[k] + s.noise * (2.0f * noise[k] - 1.0f);
    }

    // The filter's high-pass output only ever enters multiplied by g, so g h is
    // taken into the input beforehand (see runFilterLanes).
    const auto* gh = lanes.cutoffsHeld ? lanes.heldGh : ChunkLanes::allRows (lanes.gh);
    const auto stride = lanes.cutoffsHeld ? 0 : width;

    for (int i = 0; i < numSamples; ++i)
        for (int v = 0; v < width; ++v)
            lanes.signal[i][v] = FastMath::tanh (lanes.signal[i][v] * s.driveGain) * gh[i * stride + v];
}

// The filters of two groups of up to eight voices at once, one group's
// recurrence proceeding while the other's waits: each lane computes exactly
// what the voice's own filter would.
QELVANE_VECTOR_CLONES void SynthVoice::runFilterLanes (ChunkLanes& first, ChunkLanes& second, int numSamples) noexcept
{
    struct Group
    {
        // With every cutoff held, each sample reads the same coefficients.
        explicit Group (ChunkLanes& l)
            : lanes (l),
              g (l.cutoffsHeld ? l.heldG : ChunkLanes::allRows (l.g)),
              gh (l.cutoffsHeld ? l.heldGh : ChunkLanes::allRows (l.gh)),
              ghDamping (l.cutoffsHeld ? l.heldGhDamping : ChunkLanes::allRows (l.ghDamping)),
              stride (l.cutoffsHeld ? 0 : ChunkLanes::width),
              s1 (lanesAt (l.state1)), s2 (lanesAt (l.state2)) {}

        // a = g yHP = gh x - gh (g + R2) s1 - gh s2, with gh x already in the signal.
        void step (int i) noexcept
        {
            const auto at = i * stride;
            const auto a = lanesAt (lanes.signal[i]) - lanesAt (ghDamping + at) * s1 - lanesAt (gh + at) * s2;
            const auto yBP = a + s1;
            s1 = a + yBP;
            const auto b = lanesAt (g + at) * yBP;
            const auto yLP = b + s2;
            s2 = b + yLP;
            lanesAt (lanes.signal[i]) = yLP;
        }

        void finish() noexcept
        {
            lanesAt (lanes.state1) = s1;
            lanesAt (lanes.state2) = s2;
        }

        ChunkLanes& lanes;
        float *g, *gh, *ghDamping;
        int stride;
        Lanes s1, s2;
    };

    Group a (first), b (second);

    for (int i = 0; i < numSamples; ++i)
    {
        a.step (i);
        b.step (i);
    }

    a.finish();
    b.finish();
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

    // The voices with a note, in the order given, all with the parameters as
    // they are at the start of the call.
    std::array<SynthVoice*, maxRenderedTogether> sounding {};
    int numSounding = 0;
    BlockSettings settings;

    for (int i = 0; i < numVoices; ++i)
    {
        if (voices[i]->getCurrentlyPlayingNote() < 0)
            continue;

        if (numSounding == 0)
        {
            // One table of orbit steps serves every voice: they all turn at the same speed.
            settings = voices[i]->readParameters();
            voices[i]->updateOrbitSteps (settings.orbitStep);
            settings.orbitSteps = &voices[i]->orbitSteps;
        }

        voices[i]->beginRender (settings);
        sounding[(size_t) numSounding++] = voices[i];
    }

    auto* left = outputBuffer.getWritePointer (0, startSample);
    auto* right = outputBuffer.getNumChannels() > 1 ? outputBuffer.getWritePointer (1, startSample) : nullptr;
    constexpr int width = ChunkLanes::width;
    ChunkLanes lanes[2];

    for (int done = 0; done < numSamples; done += chunkSize)
    {
        const auto count = juce::jmin (chunkSize, numSamples - done);

        // Sixteen voices at a time, in two groups; a second group without voices
        // costs little, as the chains it adds run while the first group's wait.
        for (int first = 0; first < numSounding; first += 2 * width)
        {
            int inGroup[2];

            for (int g = 0; g < 2; ++g)
            {
                inGroup[g] = juce::jlimit (0, width, numSounding - first - g * width);
                auto* group = sounding.data() + first + g * width;
                auto& l = lanes[g];

                if (inGroup[g] == 0)
                {
                    l.clearGroup (count);
                    continue;
                }

                for (int lane = 0; lane < width; ++lane)
                {
                    if (lane < inGroup[g])
                        group[lane]->prepareChunk (count, l, lane);
                    else
                        l.clearLane (lane, count, settings.noise != 0.0f);
                }

                l.cutoffsHeld = std::all_of (l.cutoffHeld, l.cutoffHeld + width, [] (bool b) { return b; });
                if (! l.cutoffsHeld)
                {
                    for (int lane = 0; lane < width; ++lane)
                        if (l.cutoffHeld[lane])
                            l.spreadHeldCutoff (lane, count);

                    computeLaneCoefficients (l, count, settings);
                }
            }

            runPhaseLanes (lanes[0], lanes[1], count);

            for (int g = 0; g < 2; ++g)
                if (inGroup[g] > 0)
                    shapeLanes (lanes[g], count, settings);

            runFilterLanes (lanes[0], lanes[1], count);

            for (int g = 0; g < 2; ++g)
                for (int lane = 0; lane < inGroup[g]; ++lane)
                    sounding[(size_t) (first + g * width + lane)]->finishChunk (left + done, right != nullptr ? right + done : nullptr,
                                                                                   count, lanes[g], lane);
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

    for (size_t k = 1; k <= (size_t) chunkSize; ++k)
    {
        t.cosPhi[k] = t.cosPhi[k - 1] * cosStep - t.sinPhi[k - 1] * sinStep;
        t.sinPhi[k] = t.sinPhi[k - 1] * cosStep + t.cosPhi[k - 1] * sinStep;
        t.cosTheta[k] = t.cosTheta[k - 1] * cosThetaStep - t.sinTheta[k - 1] * sinThetaStep;
        t.sinTheta[k] = t.sinTheta[k - 1] * cosThetaStep + t.cosTheta[k - 1] * sinThetaStep;
    }

    for (size_t k = 0; k <= (size_t) chunkSize; ++k)
    {
        t.cosPhiF[k] = (float) t.cosPhi[k];
        t.sinPhiF[k] = (float) t.sinPhi[k];
        t.cosThetaF[k] = (float) t.cosTheta[k];
        t.sinThetaF[k] = (float) t.sinTheta[k];
    }
}

void SynthVoice::computeOrbit (int numSamples, const BlockSettings& s, float* xs, float* zs)
{
    Position last;

    for (int done = 0; done < numSamples;)
    {
        if (orbitPhase >= twoPi)
        {
            // A note's first angle may lie beyond a turn: that sample is placed at
            // the angle as it is, and the angle wraps after it.
            last = positionAt (orbitPhase, s);
            xs[done] = last.x;
            zs[done] = last.z;
            advanceOrbit (1, s.orbitStep);
            ++done;
            continue;
        }

        // The samples up to the end of the turn (where the elevation jumps), or
        // of the chunk, follow the turn from the table.
        const auto count = samplesBeforeTurnEnds (numSamples - done, s.orbitStep);
        last = followTurn (count, s, xs + done, zs + done);
        advanceOrbit (count, s.orbitStep);
        done += count;
    }

    // Published for the view, which only ever shows the latest position: each
    // coordinate needs to be whole, not ordered against anything, so a relaxed
    // store does (a sequentially consistent one is a full fence on x86).
    x.store (last.x, std::memory_order_relaxed);
    y.store (last.y, std::memory_order_relaxed);
    z.store (last.z, std::memory_order_relaxed);
}

int SynthVoice::samplesBeforeTurnEnds (int maxSamples, double step) const
{
    // The first count of steps that reaches a whole turn (the angle k samples on
    // is taken as the angle plus k steps, as followTurn does).
    if (orbitPhase + maxSamples * step < twoPi)
        return maxSamples;

    auto count = juce::jlimit (1, maxSamples, (int) std::ceil ((twoPi - orbitPhase) / step));
    while (count > 1 && orbitPhase + (count - 1) * step >= twoPi)
        --count;
    while (count < maxSamples && orbitPhase + count * step < twoPi)
        ++count;
    return count;
}

void SynthVoice::advanceOrbit (int numSamples, double step)
{
    // In one step rather than one addition per sample (the two differ in the
    // last bits, which only move the sample where a turn ends by one when the
    // angle lands within 1e-15 of it). The subtraction at a turn's end is exact
    // and equals the remainder; only a note's first angle beyond two turns needs fmod.
    orbitPhase += numSamples * step;

    if (orbitPhase >= twoPi)
    {
        orbitPhase = orbitPhase >= 2.0 * twoPi ? std::fmod (orbitPhase, twoPi) : orbitPhase - twoPi;
        orbitRotation.known = false;
    }
}

SynthVoice::Position SynthVoice::positionAt (double angle, const BlockSettings& s) const
{
    const auto elevation = 0.9 * std::sin (elevationAngle (angle, voiceIndex));
    const auto cosElevation = std::cos (elevation);
    return { (float) (std::cos (angle) * cosElevation) * s.spread,
             (float) std::sin (elevation) * s.spread,
             (float) (std::sin (angle) * cosElevation) * s.spread * s.depth };
}

QELVANE_VECTOR_CLONES SynthVoice::Position SynthVoice::followTurn (int numSamples, const BlockSettings& s, float* xs, float* zs)
{
    // Within a turn, the angles k samples on are the first angles turned by k
    // steps, whose sines and cosines are kept in a table: every sample's
    // position without a call to the library's trigonometry. The first angles'
    // own sines and cosines are carried from one chunk to the next the same
    // way, and taken afresh at each turn.
    auto& r = orbitRotation;
    if (! r.known)
    {
        const auto theta = elevationAngle (orbitPhase, voiceIndex);
        r = { std::cos (orbitPhase), std::sin (orbitPhase), std::cos (theta), std::sin (theta), true };
    }

    // Each sample's turn from the start in single precision, whose errors stay
    // within the chunk; the start is carried in double.
    const auto& t = *s.orbitSteps;
    const auto cosPhi0 = (float) r.cosPhi, sinPhi0 = (float) r.sinPhi;
    const auto cosTheta0 = (float) r.cosTheta, sinTheta0 = (float) r.sinTheta;
    const auto spread = s.spread, spreadDepth = s.spread * s.depth;

    for (int k = 0; k < numSamples; ++k)
    {
        const auto cosPhi = cosPhi0 * t.cosPhiF[(size_t) k] - sinPhi0 * t.sinPhiF[(size_t) k];
        const auto sinPhi = sinPhi0 * t.cosPhiF[(size_t) k] + cosPhi0 * t.sinPhiF[(size_t) k];
        const auto elevation = 0.9f * (sinTheta0 * t.cosThetaF[(size_t) k] + cosTheta0 * t.sinThetaF[(size_t) k]);
        const auto cosElevation = FastMath::cosNear0f (elevation);
        xs[k] = cosPhi * cosElevation * spread;
        zs[k] = sinPhi * cosElevation * spreadDepth;
    }

    const auto n = (size_t) numSamples;
    const auto elevation = 0.9 * (r.sinTheta * t.cosTheta[n - 1] + r.cosTheta * t.sinTheta[n - 1]);
    const Position last { xs[n - 1], (float) FastMath::sinNear0 (elevation) * s.spread, zs[n - 1] };

    r = { r.cosPhi * t.cosPhi[n] - r.sinPhi * t.sinPhi[n], r.sinPhi * t.cosPhi[n] + r.cosPhi * t.sinPhi[n],
          r.cosTheta * t.cosTheta[n] - r.sinTheta * t.sinTheta[n], r.sinTheta * t.cosTheta[n] + r.cosTheta * t.sinTheta[n],
          true };
    return last;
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

// A voice's own share of a chunk: where it is, its envelope, its noise, its
// filter's coefficients, and where its phases and filter start.
QELVANE_VECTOR_CLONES void SynthVoice::prepareChunk (int n, ChunkLanes& lanes, int lane)
{
    const auto& s = settings;

    // Where the voice is: on its orbit, or where the user holds it.
    if (grabbed.load())
    {
        std::fill (chunkX, chunkX + n, x.load (std::memory_order_relaxed));
        std::fill (chunkZ, chunkZ + n, z.load (std::memory_order_relaxed));
    }
    else
    {
        computeOrbit (n, s, chunkX, chunkZ);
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
        alignas (cacheLine) float noise[chunkSize];
        nextNoise (noise, n);
        for (int i = 0; i < n; ++i)
            lanes.noise[i][lane] = noise[i];
    }
    else
    {
        skipNoise (n);
    }

    // The cutoff follows the envelope: one value for the chunk while either holds still.
    const auto cutoffHeld = envelopeHeld || s.filterEnv == 0.0f;
    alignas (cacheLine) float cutoffs[chunkSize];

    for (int i = 0; i < (cutoffHeld ? 1 : n); ++i)
    {
        const auto cutoff = s.cutoff * FastMath::exp2 (chunkEnv[i] * s.filterEnv * 5.0f);
        cutoffs[i] = std::min (std::max (cutoff, minCutoff), maxCutoff);
    }

    lanes.cutoffHeld[lane] = cutoffHeld;

    if (cutoffHeld)
    {
        // The resonance may have moved even so.
        const auto c = filterCoefficients (heldFilterTan (cutoffs[0]), filterR2);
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

QELVANE_VECTOR_CLONES void SynthVoice::finishChunk (float* left, float* right, int n, const ChunkLanes& lanes, int lane)
{
    phase = lanes.start1[lane];
    phase2 = lanes.start2[lane];

    filterState1 = lanes.state1[lane];
    filterState2 = lanes.state2[lane];

    const auto& s = settings;
    const auto* xs = chunkX;
    const auto* zs = chunkZ;
    const auto* env = chunkEnv;

    const auto gain = velocity * s.outputGain;
    auto output = [&] (int i)
    {
        const auto distanceGain = farthestDistanceGain
                                + (nearestDistanceGain - farthestDistanceGain) * (zs[i] + 1.0f) / 2.0f;
        return lanes.signal[i][lane] * env[i] * gain * distanceGain;
    };

    if (right == nullptr)
    {
        for (int i = 0; i < n; ++i)
            left[i] += output (i);
    }
    else
    {
        for (int i = 0; i < n; ++i)
        {
            // Constant-power pan: the two gains' squares always add up to one.
            const auto out = output (i);
            const auto pan = std::min (std::max (xs[i], -1.0f), 1.0f);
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

QELVANE_VECTOR_CLONES void SynthVoice::nextNoise (float* values, int numSamples)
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

    // The chains first, then every number's float in one loop, which vectorises.
    const auto& jumpAhead = lcgJumps[lcgChains - 1];
    alignas (cacheLine) juce::uint64 seeds[chunkSize + lcgChains];

    for (int i = 0; i < numSamples; i += lcgChains)
    {
        for (int j = 0; j < lcgChains; ++j)
        {
            seeds[i + j] = chains[j];
            chains[j] = (chains[j] * jumpAhead.multiplier + jumpAhead.increment) & lcgMask;
        }
    }

    for (int i = 0; i < numSamples; ++i)
        values[i] = lcgFloat (seeds[i]);

    random.setSeed ((juce::int64) seeds[numSamples - 1]);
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
