/*
 * Checks the processor's voice against expectations: one test renders the processor and
 * ReferenceVoice side by side and compares every sample, and the others probe velocity, note
 * restarts, noise, the envelope's release, high cutoffs at low rates, pitch across a rate change
 * and the noise generator's sequence. Each test builds a fresh prepared processor through the
 * helpers, sets parameters by name, renders blocks with MIDI at chosen positions and reads the
 * output buffers and getVoiceStates. ReferenceVoice must be driven in the processor's order:
 * startBlock once per rendered block, after that block's pitch-wheel or note-off, then
 * renderSample once per sample.
 */
#include "TestHelpers.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>

using namespace testing_helpers;

namespace
{
    //==============================================================================
    /** The voice's chain, computed plainly from its formulas, one sample at a time.
        The framework's envelope and filter serve as reference parts. */
    class ReferenceVoice
    {
    public:
        // Defaults match what applySettings pushes into the processor; the chain test overrides
        // waves, filterEnv, detune, spread, depth and drive per case and keeps the rest.
        struct Settings
        {
            int wave1 = 0, wave2 = 2;
            float oscMix = 0.25f, detune = 7.0f, cutoff = 4000.0f, resonance = 0.2f, filterEnv = 0.35f;
            // Drive and gain are decibels (drive 2 gives ×1.259, gain -8 gives ×0.398) and detune
            // is semitones, as startBlock and renderSample read them.
            float drive = 2.0f, spread = 0.75f, depth = 0.7f, motion = 0.25f, gain = -8.0f;
            float attack = 0.02f, decay = 0.25f, sustain = 0.7f, release = 0.4f;
        };

        // The note counts as started at construction: the attack begins here, both phases are zero
        // and the given wheel applies from the first sample.
        ReferenceVoice (double rate, int index, int noteNumber, float noteVelocity, int wheel)
            : sampleRate (rate), voiceIndex (index), note (noteNumber), velocity (noteVelocity), pitchWheel (wheel)
        {
            adsr.setSampleRate (sampleRate);
            filter.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
            // Only channel 0 is ever processed, one sample per call, so a block size of one is
            // enough.
            filter.prepare ({ sampleRate, 1, 2 });
            // Each voice index starts its orbit at a different angle; index 0 starts at zero.
            orbitAngle = voiceIndex * 2.399963229728653;
            adsr.noteOn();
        }

        void setPitchWheel (int wheel) { pitchWheel = wheel; }
        void noteOff() { adsr.noteOff(); }

        /** What the voice does at the start of every render call. */
        void startBlock (const Settings& s)
        {
            settings = s;
            adsr.setParameters ({ s.attack, s.decay, s.sustain, s.release });
            filter.setResonance (s.resonance);
            // Equal temperament with note 69 at 440 Hz, bent by up to two semitones around wheel
            // 8192 (wheel 0 gives -2/12 octave). Note 69 unbent at 48000 Hz steps 440 / 48000 ≈
            // 0.00917 cycles per sample. Set once per block, so a wheel change lands at a block
            // start.
            increment1 = 440.0 * std::pow (2.0, (note - 69) / 12.0)
                       * std::pow (2.0, (pitchWheel - 8192) / 8192.0 * 2.0 / 12.0) / sampleRate;
            // Detune 7 gives ×2^(7/12) ≈ 1.498; -12 puts the second oscillator an octave down.
            increment2 = increment1 * std::pow (2.0, s.detune / 12.0);
        }

        // Position comes from the angle before it advances, and envelope and oscillators are read
        // before the phases step, so the first sample uses phase 0 (saw -1, square +1, sine 0).
        void renderSample (float& left, float& right)
        {
            const auto& s = settings;
            const double pi2 = 2.0 * 3.14159265358979323846;

            // The factor cos(e) shrinks both x and z by an amount depending on the angle and the
            // voice index.
            const double e = 0.9 * std::sin (0.63 * orbitAngle + 0.91 * voiceIndex);
            x = (float) (std::cos (orbitAngle) * std::cos (e)) * s.spread;
            z = (float) (std::sin (orbitAngle) * std::cos (e)) * s.spread * s.depth;
            // The orbit turns at motion × 0.45 + 0.02 turns per second (motion 0.25 gives 0.1325),
            // wrapped to one turn; x and z are later compared with the voice's state within a few
            // ULPs.
            orbitAngle = std::fmod (orbitAngle + (s.motion * 0.45 + 0.02) * pi2 / sampleRate, pi2);

            const float env = adsr.getNextSample();
            const float o1 = wave (s.wave1, phase1);
            const float o2 = wave (s.wave2, phase2);
            phase1 += increment1; phase1 -= std::floor (phase1);
            phase2 += increment2; phase2 -= std::floor (phase2);

            const float mix = o1 + (o2 - o1) * s.oscMix;
            // The envelope raises the cutoff by up to filterEnv × 5 octaves: 4000 Hz, filterEnv
            // 0.35, full envelope gives 4000 × 2^1.75 ≈ 13454 Hz; a negative filterEnv lowers it.
            float cutoff = s.cutoff * std::pow (2.0f, env * s.filterEnv * 5.0f);
            cutoff = std::min (std::max (cutoff, 30.0f), 20000.0f);
            // Set every sample because the envelope moves every sample.
            filter.setCutoffFrequency (cutoff);

            // The boost comes before tanh, so the filter's input stays within ±1 at any drive.
            const float driven = std::tanh (mix * std::pow (10.0f, s.drive / 20.0f));
            const float y = filter.processSample (0, driven);
            // z from -1 to 1 maps to a gain from 0.72 to 1.0, with z 0 giving 0.86.
            const float distance = 0.72f + (1.0f - 0.72f) * (z + 1.0f) / 2.0f;
            // Envelope, velocity, gain and distance all multiply after the filter, so the output
            // is linear in velocity, as VelocityScalesTheOutputLinearly expects of the processor.
            const float out = y * env * velocity * std::pow (10.0f, s.gain / 20.0f) * distance;
            const float pan = std::min (std::max (x, -1.0f), 1.0f);

            // Equal-power pan: pan 0 gives each side sqrt(0.5) ≈ 0.707 of out, and left² + right²
            // equals out².
            left = std::sqrt ((1.0f - pan) * 0.5f) * out;
            right = std::sqrt ((1.0f + pan) * 0.5f) * out;
        }

        // Public so the test can compare the final position with the processor's voice state.
        float x = 0.0f, z = 0.0f;

    private:
        // Index 1 is a square high in the first half, 2 a sine, and any other a saw rising from -1
        // to 1.
        static float wave (int index, double p)
        {
            if (index == 1) return p < 0.5 ? 1.0f : -1.0f;
            if (index == 2) return (float) std::sin (2.0 * 3.14159265358979323846 * p);
            return (float) (2.0 * p - 1.0);
        }

        double sampleRate;
        int voiceIndex, note;
        float velocity;
        int pitchWheel;
        Settings settings;
        juce::ADSR adsr;
        juce::dsp::StateVariableTPTFilter<float> filter;
        double phase1 = 0.0, phase2 = 0.0, increment1 = 0.0, increment2 = 0.0, orbitAngle = 0.0;
    };

    // Noise is forced to zero because the reference has no noise source.
    void applySettings (QelvaneAudioProcessor& p, const ReferenceVoice::Settings& s)
    {
        setParameter (p, "waveform", (float) s.wave1);
        setParameter (p, "waveform2", (float) s.wave2);
        setParameter (p, "oscMix", s.oscMix);
        setParameter (p, "detune", s.detune);
        setParameter (p, "noise", 0.0f);
        setParameter (p, "cutoff", s.cutoff);
        setParameter (p, "resonance", s.resonance);
        setParameter (p, "filterEnv", s.filterEnv);
        setParameter (p, "drive", s.drive);
        setParameter (p, "spread", s.spread);
        setParameter (p, "depth", s.depth);
        setParameter (p, "motion", s.motion);
        setParameter (p, "gain", s.gain);
        setParameter (p, "attack", s.attack);
        setParameter (p, "decay", s.decay);
        setParameter (p, "sustain", s.sustain);
        setParameter (p, "release", s.release);
    }

    struct ChainCase
    {
        const char* name;
        int wave1, wave2;
        int note;
        int wheelBeforeNote;
        int wheelAtBlock4;   // -1: the wheel stays
        int noteOffAtBlock;  // -1: held throughout
        float filterEnv, detune, spread, depth, drive;
    };

    // The cases cover every pair of distinct waves, negative filterEnv and detune, a wheel set
    // before the note and moved during it, a release at block 6 and drive from 0 to 12 dB.
    const ChainCase chainCases[] = {
        { "saw and square",         0, 1, 57, 8192, -1,    -1,  0.35f,  7.0f,   0.75f, 0.7f,  2.0f },
        { "square and sine",        1, 2, 64, 8192, -1,    -1,  0.8f,  -12.0f,  1.0f,  1.0f,  9.0f },
        { "sine and saw",           2, 0, 45, 8192, -1,    -1, -0.6f,   0.13f,  0.5f,  0.2f,  0.0f },
        { "bent down before note",  0, 2, 69, 0,    -1,    -1,  0.35f,  7.0f,   0.75f, 0.7f,  2.0f },
        { "bent up during note",    1, 0, 60, 8192, 16383, -1,  0.5f,   3.0f,   0.9f,  0.5f,  6.0f },
        { "released mid-note",      2, 1, 72, 8192, -1,     6,  0.35f, -5.0f,   0.3f,  0.0f, 12.0f },
    };
}

//==============================================================================
TEST (Voice, MatchesTheReferenceChainSampleBySample)
{
    constexpr int blockSize = 256, numBlocks = 16;

    for (const auto& c : chainCases)
    {
        SCOPED_TRACE (c.name);
        // A fresh processor per case so no voice, filter or orbit state carries over.
        auto processor = makePreparedProcessor (48000.0, blockSize);

        ReferenceVoice::Settings settings;
        settings.wave1 = c.wave1;
        settings.wave2 = c.wave2;
        settings.filterEnv = c.filterEnv;
        settings.detune = c.detune;
        settings.spread = c.spread;
        settings.depth = c.depth;
        settings.drive = c.drive;
        applySettings (*processor, settings);

        // Index 0 because the first note on a fresh processor is read back from voice 0 at the
        // end.
        ReferenceVoice reference (48000.0, 0, c.note, 1.0f, c.wheelBeforeNote);
        float maxError = 0.0f, peak = 0.0f;

        for (int block = 0; block < numBlocks; ++block)
        {
            juce::MidiBuffer midi;

            // The wheel comes before the note at the same position, so the voice starts already
            // bent, as the reference built with wheelBeforeNote does.
            if (block == 0)
            {
                midi.addEvent (juce::MidiMessage::pitchWheel (1, c.wheelBeforeNote), 0);
                midi.addEvent (juce::MidiMessage::noteOn (1, c.note, (juce::uint8) 127), 0);
            }

            if (block == 4 && c.wheelAtBlock4 >= 0)
            {
                midi.addEvent (juce::MidiMessage::pitchWheel (1, c.wheelAtBlock4), 0);
                reference.setPitchWheel (c.wheelAtBlock4);
            }

            if (block == c.noteOffAtBlock)
            {
                midi.addEvent (juce::MidiMessage::noteOff (1, c.note), 0);
                reference.noteOff();
            }

            const auto output = renderBlock (*processor, blockSize, midi);
            // Called after the block's noteOff or wheel, so an event at sample 0 affects the
            // reference from the block's first sample, as in the processor.
            reference.startBlock (settings);

            for (int i = 0; i < blockSize; ++i)
            {
                float left, right;
                reference.renderSample (left, right);
                maxError = juce::jmax (maxError, std::abs (output.getSample (0, i) - left),
                                       std::abs (output.getSample (1, i) - right));
                peak = juce::jmax (peak, std::abs (left), std::abs (right));
            }
        }

        EXPECT_LT (maxError, 1.0e-5f); // -100 dBFS
        // Guards against passing because both outputs are silent.
        EXPECT_GT (peak, 0.01f);

        // After 16 × 256 = 4096 samples the orbit positions must agree as well.
        const auto state = processor->getVoiceStates()[0];
        EXPECT_FLOAT_EQ (state.x, reference.x);
        EXPECT_FLOAT_EQ (state.z, reference.z);
    }
}

TEST (Voice, VelocityScalesTheOutputLinearly)
{
    // A fresh processor per render, so velocity is the only difference; 64/127 ≈ 0.504 must scale
    // every sample to within 1e-6.
    auto render = [] (juce::uint8 velocity)
    {
        auto processor = makePreparedProcessor();
        return renderBlock (*processor, 4096, noteOn (60, velocity));
    };

    const auto full = render (127);
    const auto part = render (64);
    const float ratio = 64.0f / 127.0f;

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < full.getNumSamples(); ++i)
            ASSERT_NEAR (part.getSample (ch, i), ratio * full.getSample (ch, i), 1.0e-6f) << i;
}

// Needs phases, filter state and orbit angle reset on each note: the second note must reproduce
// the first bit for bit on the same voice.
TEST (Voice, EveryNoteStartsFromTheSamePhaseAndAngle)
{
    auto processor = makePreparedProcessor();
    const auto first = renderBlock (*processor, 2048, noteOn (60));
    renderBlock (*processor, 512, noteOff (60));
    // One second lets the default release free the voice, which the assertion then requires.
    renderSilence (*processor, 48000);
    ASSERT_EQ (countActiveVoices (*processor), 0);

    const auto second = renderBlock (*processor, 2048, noteOn (60));
    EXPECT_EQ (processor->getVoiceStates()[0].note, 60);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 2048; ++i)
            ASSERT_EQ (first.getSample (ch, i), second.getSample (ch, i)) << i;
}

// Compares with a processor without noise; more than 1000 of the 1024 left samples must differ.
TEST (Voice, NoiseIsAddedOnTopAndDiffersBetweenNotes)
{
    auto processor = makePreparedProcessor();
    setParameter (*processor, "noise", 1.0f);
    const auto first = renderBlock (*processor, 1024, noteOn (60));

    auto quiet = makePreparedProcessor();
    const auto clean = renderBlock (*quiet, 1024, noteOn (60));

    int differing = 0;
    for (int i = 0; i < 1024; ++i)
        differing += first.getSample (0, i) != clean.getSample (0, i) ? 1 : 0;
    EXPECT_GT (differing, 1000);
}

//==============================================================================
TEST (Envelope, ParametersApplyAgainDuringTheRelease)
{
    // Released at 0.2 during a 1 s attack, the envelope falls by sustain / (release * rate)
    // per sample, reaching zero 0.2 / 0.7 s later, not release seconds later.
    constexpr int blockSize = 48;
    // Blocks of 48 samples time the release to 1 ms.
    auto processor = makePreparedProcessor (48000.0, blockSize);
    setParameter (*processor, "attack", 1.0f);
    setParameter (*processor, "sustain", 0.7f);
    setParameter (*processor, "release", 1.0f);

    renderBlock (*processor, blockSize, noteOn (60));
    // Brings the total to 9600 samples, 0.2 s into a 1 s attack, so the level is 0.2.
    renderSilence (*processor, 9600 - blockSize, blockSize);
    EXPECT_NEAR (processor->getVoiceStates()[0].level, 0.2f, 0.001f);

    renderBlock (*processor, blockSize, noteOff (60));
    // Counts the note-off block too; the two-second cap makes a voice that never frees fail the
    // check instead of hanging.
    int samplesUntilFree = blockSize;
    while (countActiveVoices (*processor) > 0 && samplesUntilFree < 96000)
    {
        renderBlock (*processor, blockSize);
        samplesUntilFree += blockSize;
    }

    // 0.2 / 0.7 × 48000 ≈ 13714 samples, within two blocks; a fixed release time would give 48000.
    EXPECT_NEAR (samplesUntilFree, 0.2 / 0.7 * 48000.0, 2 * blockSize);
    EXPECT_EQ (processor->getVoiceStates()[0].level, 0.0f);
}

TEST (Envelope, WithoutSustainAReleasedNoteStopsInTheNextRenderCall)
{
    auto processor = makePreparedProcessor();
    // With a 5 ms decay the envelope reaches sustain 0 long before 4800 samples, so the held key
    // keeps a voice at zero level.
    setParameter (*processor, "sustain", 0.0f);
    setParameter (*processor, "decay", 0.005f);

    renderBlock (*processor, 4800, noteOn (60));
    EXPECT_EQ (countActiveVoices (*processor), 1) << "a held key keeps its voice at zero level";

    // The note-off ends the envelope at the start of the next render call, which
    // renders zeros and frees the voice at its end.
    auto midi = noteOff (60, 0);
    const auto block = renderBlock (*processor, 256, midi);
    EXPECT_TRUE (isAllZero (block));
    EXPECT_EQ (countActiveVoices (*processor), 0);
}

TEST (Envelope, AFreedVoiceIsSilentAndReportsNoLevel)
{
    auto processor = makePreparedProcessor();
    renderBlock (*processor, 4800, noteOn (60));
    renderBlock (*processor, 512, noteOff (60));

    renderSilence (*processor, 48000); // released from above the sustain level, the fall takes longer than "release"
    EXPECT_EQ (countActiveVoices (*processor), 0);
    EXPECT_EQ (processor->getVoiceStates()[0].level, 0.0f);
    // A freed voice keeps reporting its last note.
    EXPECT_EQ (processor->getVoiceStates()[0].note, 60);
    EXPECT_TRUE (isAllZero (renderBlock (*processor, 512)));
}

//==============================================================================
TEST (Mends, CutoffStaysBelowHalfTheSampleRate)
{
    // At 22050 Hz a 20 kHz cutoff, pushed up further by the envelope, lies far
    // above half the rate; the output must stay a bounded, finite signal.
    auto processor = makePreparedProcessor (22050.0, 256);
    // At 22050 Hz half the rate is 11025 Hz, already below this cutoff before the envelope raises
    // it.
    setParameter (*processor, "cutoff", 20000.0f);
    setParameter (*processor, "filterEnv", 1.0f);
    setParameter (*processor, "resonance", 1.0f);
    setParameter (*processor, "drive", 24.0f);
    setParameter (*processor, "gain", 0.0f);

    juce::MidiBuffer midi;
    // Sixteen notes, 40 to 55, start together.
    for (int note = 40; note < 56; ++note)
        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 127), 0);

    float peak = 0.0f;
    for (int block = 0; block < 100; ++block)
    {
        // Only the first block carries the notes; 100 blocks of 256 are about 1.16 s.
        const auto output = renderBlock (*processor, 256, block == 0 ? midi : juce::MidiBuffer());
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
            {
                const auto sample = output.getSample (ch, i);
                ASSERT_TRUE (std::isfinite (sample));
                peak = juce::jmax (peak, std::abs (sample));
            }
    }

    EXPECT_GT (peak, 0.01f);
    EXPECT_LT (peak, 16.0f); // sixteen voices, each within about one
}

TEST (Mends, ANoteKeepsItsPitchAcrossASampleRateChange)
{
    // A held voice outlives the synthesiser's stop of all notes on a rate change,
    // so it must take the new rate into its pitch.
    auto processor = makePreparedProcessor (48000.0, 512);
    // A single sine (oscMix 0 uses only the first oscillator), an open filter the envelope does
    // not move, so upward zero crossings count cycles.
    setParameter (*processor, "waveform", 2.0f);
    setParameter (*processor, "oscMix", 0.0f);
    setParameter (*processor, "cutoff", 20000.0f);
    setParameter (*processor, "filterEnv", 0.0f);
    setParameter (*processor, "drive", 0.0f);

    renderBlock (*processor, 512, noteOn (69));
    // The grab must succeed; the held voice then goes through the rate change.
    ASSERT_TRUE (processor->grabVoice (0));

    processor->setRateAndBufferSizeDetails (96000.0, 512);
    processor->prepareToPlay (96000.0, 512);
    renderSilence (*processor, 9600); // let the filter settle

    int crossings = 0;
    float previous = 0.0f;
    // 200 blocks of 480 at 96000 Hz make exactly one second.
    for (int block = 0; block < 96000 / 480; ++block)
    {
        const auto output = renderBlock (*processor, 480);
        for (int i = 0; i < 480; ++i)
        {
            const auto sample = output.getSample (0, i);
            // previous starts at 0, so the first sample cannot count as a crossing.
            crossings += (previous < 0.0f && sample >= 0.0f) ? 1 : 0;
            previous = sample;
        }
    }

    // Note 69 is 440 Hz; a voice still stepping by its 48 kHz increment would give 96000 / 48000 ×
    // 440 = 880.
    EXPECT_NEAR (crossings, 440, 2);
}

TEST (Voice, NoiseSwitchedOnContinuesTheSequenceItSkipped)
{
    // Without noise the generator only jumps ahead; switched on, its numbers must
    // be the ones it would have given had it run all along.
    auto render = [] (float noiseBefore)
    {
        auto processor = makePreparedProcessor (48000.0, 500);
        // The same seed in both renders, so only what happens to the draws in between can differ.
        processor->seedNoise (1234);
        setParameter (*processor, "noise", noiseBefore);
        renderBlock (*processor, 500, noteOn (60));
        // 4321 samples in blocks of 500 end with one of 321.
        renderSilence (*processor, 4321, 500); // chunks of every length
        setParameter (*processor, "noise", 1.0f);
        return renderBlock (*processor, 500);
    };

    const auto skipped = render (0.0f);   // jumped over
    const auto drawn = render (0.001f);   // the smallest noise: every number drawn

    float largest = 0.0f;
    for (int i = 0; i < 500; ++i)
        largest = std::max (largest, std::abs (skipped.getSample (0, i) - drawn.getSample (0, i)));

    // The smallest noise before leaves a trace far below what another sequence would make.
    EXPECT_LT (largest, 0.01f);
    // Full noise must be clearly audible, so the small difference is not just two quiet renders.
    EXPECT_GT (skipped.getMagnitude (0, 500), 0.1f);
}
