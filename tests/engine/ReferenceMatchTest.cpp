// The engine against a plain, per-sample implementation of the voice, written the
// way the chain is described (framework envelope and filter, double-precision
// trigonometry for every sample, a remainder for the orbit angle, the framework's
// noise generator) and run by the framework's synthesiser: the two must agree to
// within 1e-5 (-100 dBFS) on every sample, whatever the patch, rate, block size
// and the timing of the MIDI events.
#include "TestHelpers.h"

#include <juce_dsp/juce_dsp.h>

using namespace testing_helpers;

namespace
{
    // A per-sample reference voice. Every parameter is read again at the start of each
    // renderNextBlock call, so a move reaches it at the next block, or at the next piece of a
    // block as the synthesiser splits it at MIDI events. It adds into channels 0 and 1 only, so
    // the buffer needs at least two.
    class PlainVoice final : public juce::SynthesiserVoice
    {
    public:
        // The index fixes where the orbit starts and offsets the elevation, so no two voices share
        // a path.
        PlainVoice (juce::AudioProcessorValueTreeState& parameters, int index)
            : apvts (parameters), voiceIndex (index)
        {
            filter.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
        }

        // Must run before any note. The filter is prepared for one-sample blocks, and only channel
        // 0 of it is used, through processSample.
        void prepare (double rate)
        {
            sampleRate = rate;
            adsr.setSampleRate (rate);
            filter.prepare ({ rate, 1, 2 });
            filter.reset();
        }

        // PlainEngine gives voice i the seed plus i, so each voice draws its own noise sequence.
        void seed (juce::int64 s) { random.setSeed (s); }

        bool canPlaySound (juce::SynthesiserSound*) override { return true; }

        // Equal temperament from note 69 at 440 Hz; note 57, for instance, gives 220 Hz. The
        // filter is reset so no state carries over from an earlier note. updateIncrement must
        // follow the frequency, and the release flags are cleared so a release left over from an
        // earlier note cannot end this one.
        void startNote (int noteNumber, float v, juce::SynthesiserSound*, int wheel) override
        {
            velocity = v;
            pitchWheel = wheel;
            phase = phase2 = 0.0;
            frequency = 440.0 * std::pow (2.0, (noteNumber - 69) / 12.0);
            orbitPhase = voiceIndex * 2.399963229728653;
            filter.reset();
            updateIncrement();
            adsr.noteOn();
            releasePending = releaseRequested = false;
        }

        // While grabbed, a note-off is only remembered and is carried out after letGo. Without
        // tail-off, the note stops at once.
        void stopNote (float, bool allowTailOff) override
        {
            if (grabbed)
                releasePending = true;
            else if (allowTailOff)
                adsr.noteOff();
            else
            {
                adsr.reset();
                clearCurrentNote();
            }
        }

        // Only the first oscillator's step changes here; step2 is derived from it in
        // renderNextBlock, so the second oscillator follows the bend from the next render call.
        void pitchWheelMoved (int wheel) override
        {
            pitchWheel = wheel;
            updateIncrement();
        }

        void controllerMoved (int, int) override {}

        // While grabbed, the orbit is frozen and x, y and z keep whatever the caller wrote.
        void grab() { grabbed = true; }

        // A note-off that arrived while grabbed becomes a release request, which the next render
        // call carries out.
        void letGo()
        {
            grabbed = false;
            if (std::exchange (releasePending, false))
                releaseRequested = true;
        }

        // Written every sample while not grabbed. Only x, through the pan, and z, through the
        // distance gain, reach the output.
        float x = 0.0f, y = 0.0f, z = 0.0f;

        void renderNextBlock (juce::AudioBuffer<float>& buffer, int start, int num) override
        {
            // An idle voice adds nothing and keeps no state moving.
            if (getCurrentlyPlayingNote() < 0)
                return;

            // The deferred release is applied at the start of a block, and only while the envelope
            // is still running.
            if (std::exchange (releaseRequested, false) && adsr.isActive())
                adsr.noteOff();

            auto get = [this] (const char* id) { return apvts.getRawParameterValue (id)->load(); };
            adsr.setParameters ({ get ("attack"), get ("decay"), get ("sustain"), get ("release") });
            const auto wave1 = juce::roundToInt (get ("waveform"));
            const auto wave2 = juce::roundToInt (get ("waveform2"));
            const auto oscMix = get ("oscMix");
            const auto detune = get ("detune");
            const auto noise = get ("noise");
            const auto cutoff = get ("cutoff");
            filter.setResonance (get ("resonance"));
            const auto filterEnv = get ("filterEnv");
            const auto drive = juce::Decibels::decibelsToGain (get ("drive"));
            const auto spread = get ("spread");
            const auto depth = get ("depth");
            const auto motion = get ("motion");
            const auto gain = juce::Decibels::decibelsToGain (get ("gain"));

            // Detune is in semitones: 12 doubles the second oscillator's step, and -12 halves it.
            const auto step2 = phaseIncrement * std::pow (2.0, detune / 12.0);
            // Radians per second: motion 0 gives 0.02 turns a second, and motion 1 gives 0.47.
            const auto omega = (motion * 0.45 + 0.02) * 2.0 * juce::MathConstants<double>::pi;
            // At 44.1 or 48 kHz the ceiling is 20000 Hz. At 32 kHz it would be 0.49 × 32000 =
            // 15680 Hz.
            const auto ceiling = (float) juce::jmin (20000.0, 0.49 * sampleRate);

            for (int n = start; n < start + num; ++n)
            {
                if (! grabbed)
                {
                    const auto phi = orbitPhase;
                    // The elevation stays within ±0.9 rad, and x and z lie on a circle shrunk by
                    // its cosine.
                    const auto e = 0.9 * std::sin (0.63 * phi + 0.91 * voiceIndex);
                    x = (float) (std::cos (phi) * std::cos (e)) * spread;
                    y = (float) std::sin (e) * spread;
                    z = (float) (std::sin (phi) * std::cos (e)) * spread * depth;
                    // Keeping the angle in [0, 2π) stops its precision from decaying over long
                    // notes. The reference chain must wrap it the same way.
                    orbitPhase = std::fmod (phi + omega / sampleRate, 2.0 * juce::MathConstants<double>::pi);
                }

                // The envelope advances once per sample. Each oscillator is read before its phase
                // advances, so a note's first sample is taken at phase 0.
                const auto env = adsr.getNextSample();
                const auto o1 = wave (wave1, phase);
                phase += phaseIncrement;
                phase -= std::floor (phase);
                const auto o2 = wave (wave2, phase2);
                phase2 += step2;
                phase2 -= std::floor (phase2);

                // A linear crossfade: oscMix 0 is all o1, and 1 is all o2.
                const auto mix = o1 + (o2 - o1) * oscMix;
                const auto pre = mix + noise * (2.0f * random.nextFloat() - 1.0f);
                // The envelope sweeps the cutoff by up to five octaves: with filterEnv 1 at full
                // envelope, a 500 Hz cutoff becomes 16000 Hz. A negative filterEnv lowers it. The
                // result is clamped to [30, ceiling] and set anew on every sample.
                filter.setCutoffFrequency (juce::jlimit (30.0f, ceiling, cutoff * std::exp2 (env * filterEnv * 5.0f)));
                // Drive and tanh saturation come before the filter, not after it.
                const auto filtered = filter.processSample (0, std::tanh (pre * drive));
                // z at -1 scales the voice to 0.72, and z at 1 leaves it at 1.0.
                const auto distance = 0.72f + (1.0f - 0.72f) * (z + 1.0f) / 2.0f;
                const auto out = filtered * (env * velocity) * gain * distance;
                // An equal-power pan, with channel 0 on the left: pan 0 gives both sides about
                // 0.707, and pan -1 gives left 1 and right 0.
                const auto pan = juce::jlimit (-1.0f, 1.0f, x);
                buffer.addSample (0, n, std::sqrt ((1.0f - pan) * 0.5f) * out);
                buffer.addSample (1, n, std::sqrt ((1.0f + pan) * 0.5f) * out);
            }

            // Freeing the voice once the envelope ends lets the synthesiser hand it to another
            // note.
            if (! adsr.isActive())
                clearCurrentNote();
        }

    private:
        // 1 is square and 2 is sine. Any other index gives a saw rising from -1 to 1.
        static float wave (int index, double p)
        {
            if (index == 1) return p < 0.5 ? 1.0f : -1.0f;
            if (index == 2) return (float) std::sin (2.0 * juce::MathConstants<double>::pi * p);
            return (float) (2.0 * p - 1.0);
        }

        void updateIncrement()
        {
            // The wheel bends by ±2 semitones around 8192. For example, 12000 gives (3808 / 8192)
            // × 2 ≈ 0.93 semitones up, and 0 gives 2 down.
            phaseIncrement = frequency * std::pow (2.0, ((pitchWheel - 8192) / 8192.0 * 2.0) / 12.0) / sampleRate;
        }

        juce::AudioProcessorValueTreeState& apvts;
        juce::ADSR adsr;
        juce::dsp::StateVariableTPTFilter<float> filter;
        juce::Random random;
        double sampleRate = 44100.0, phase = 0.0, phase2 = 0.0, phaseIncrement = 0.0, frequency = 440.0, orbitPhase = 0.0;
        float velocity = 0.0f;
        int pitchWheel = 8192;
        const int voiceIndex;
        bool grabbed = false, releasePending = false, releaseRequested = false;
    };

    /** The framework's synthesiser with sixteen plain voices, reading its own copy of the parameters. */
    struct PlainEngine
    {
        // The synthesiser owns the voices, and the vector only points at them. Each voice is
        // prepared only after the synthesiser has been given the rate.
        explicit PlainEngine (double rate, juce::int64 seed)
        {
            for (int i = 0; i < 16; ++i)
            {
                voices.push_back (new PlainVoice (parameters.apvts, i));
                synth.addVoice (voices.back());
            }
            synth.addSound (new SynthSound());
            synth.setCurrentPlaybackSampleRate (rate);
            for (int i = 0; i < 16; ++i)
            {
                voices[(size_t) i]->prepare (rate);
                voices[(size_t) i]->seed (seed + i);
            }
        }

        // Voices add into the buffer, so it is cleared first.
        void process (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi)
        {
            buffer.clear();
            synth.renderNextBlock (buffer, midi, 0, buffer.getNumSamples());
        }

        QelvaneAudioProcessor parameters; // only its parameter tree is used
        juce::Synthesiser synth;
        std::vector<PlainVoice*> voices;
    };

    /** One block of the score through both engines: the largest difference
        between them and the plain chain's peak. */
    struct BlockResult { float maxError = 0.0f, peak = 0.0f; };

    // The same block-relative MIDI goes to both engines. Channels 0 and 1 are compared sample by
    // sample.
    BlockResult renderBoth (QelvaneAudioProcessor& fast, PlainEngine& plain, const juce::MidiBuffer& score, int start, int numSamples)
    {
        juce::MidiBuffer midi;
        // Only events in [start, start + numSamples) are copied, shifted to block time: with start
        // 512, an event at 1013 lands at 501.
        midi.addEvents (score, start, numSamples, -start);

        auto fastOut = renderBlock (fast, numSamples, midi);
        juce::AudioBuffer<float> plainOut (2, numSamples);
        plain.process (plainOut, midi);

        BlockResult result;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < numSamples; ++i)
            {
                result.maxError = juce::jmax (result.maxError, std::abs (fastOut.getSample (ch, i) - plainOut.getSample (ch, i)));
                result.peak = juce::jmax (result.peak, std::abs (plainOut.getSample (ch, i)));
            }
        return result;
    }

    struct MatchCase
    {
        const char* name;
        int factoryPatch;
        int wave1, wave2; // -1: as the patch has it
        double sampleRate;
        int blockSize;
        // eventsInMidBlock puts the three note-ons at 0, 42 and 94 instead of all at 0. bend adds
        // two wheel moves, and grab holds voice 1 across the note-offs.
        bool eventsInMidBlock, bend, grab;
    };

    const MatchCase matchCases[] = {
        { "INIT ORBIT, everything at once",   0, -1, -1, 48000.0, 512, true,  true,  true },
        { "WIDE SWARM at 44.1 kHz",           1, -1, -1, 44100.0, 64,  true,  true,  false },
        { "GLASS PLANET at 96 kHz",           2, -1, -1, 96000.0, 333, true,  false, true },
        { "ANGRY MOONS, one-sample blocks",   3, -1, -1, 48000.0, 1,   true,  true,  true },
        { "ANGRY MOONS, odd blocks, 44.1k",   3, -1, -1, 44100.0, 77,  true,  true,  false },
        { "saw and saw",       0, 0, 0, 48000.0, 256, false, false, false },
        { "saw and square",    0, 0, 1, 48000.0, 256, false, true,  false },
        { "saw and sine",      0, 0, 2, 48000.0, 256, false, false, false },
        { "square and saw",    0, 1, 0, 48000.0, 256, false, false, true },
        { "square and square", 0, 1, 1, 48000.0, 256, false, false, false },
        { "square and sine",   0, 1, 2, 48000.0, 256, false, true,  false },
        { "sine and saw",      0, 2, 0, 48000.0, 256, false, false, false },
        { "sine and square",   0, 2, 1, 48000.0, 256, false, false, true },
        { "sine and sine",     0, 2, 2, 48000.0, 256, true,  false, false },
    };
}

TEST (ReferenceMatch, EveryCaseAgreesWithThePlainChainSampleBySample)
{
    constexpr juce::int64 seed = 1234;
    // 20011 is a multiple of none of the block sizes but 1, so the note-offs fall inside a block.
    // The grab window spans them, which exercises the deferred release.
    constexpr int length = 40000, grabAt = 5000, noteOffsAt = 20011, letGoAt = 30000;
    const int notes[] = { 48, 55, 64 };

    for (const auto& c : matchCases)
    {
        SCOPED_TRACE (c.name);

        auto fast = makePreparedProcessor (c.sampleRate, c.blockSize);
        fast->seedNoise (seed);
        PlainEngine plain (c.sampleRate, seed);

        // Both parameter trees get the same patch and the same overridden waveforms.
        for (auto* p : { fast.get(), &plain.parameters })
        {
            p->loadFactoryPatch (c.factoryPatch);
            if (c.wave1 >= 0) setParameter (*p, "waveform", (float) c.wave1);
            if (c.wave2 >= 0) setParameter (*p, "waveform2", (float) c.wave2);
        }

        // Absolute sample times of everything the MIDI does.
        juce::MidiBuffer score;
        for (int i = 0; i < 3; ++i)
            score.addEvent (juce::MidiMessage::noteOn (1, notes[i], (juce::uint8) (90 + 10 * i)), c.eventsInMidBlock ? i * 37 + 5 * i * i : 0);
        if (c.bend)
        {
            score.addEvent (juce::MidiMessage::pitchWheel (1, 12000), 1013);
            score.addEvent (juce::MidiMessage::pitchWheel (1, 3000), 7777);
        }
        for (auto note : notes)
            score.addEvent (juce::MidiMessage::noteOff (1, note), noteOffsAt);

        float maxError = 0.0f, peak = 0.0f;
        bool held = false;

        // The last block may be short: with blocks of 333, it holds 40000 - 39960 = 40 samples.
        for (int start = 0; start < length; start += c.blockSize)
        {
            // The view grabs and lets go between blocks, as the message thread does.
            if (c.grab && ! held && start >= grabAt && start < letGoAt)
            {
                ASSERT_TRUE (fast->grabVoice (1));
                fast->moveGrabbedVoice (1, -0.4f, 0.3f, 0.8f);
                plain.voices[1]->grab();
                plain.voices[1]->x = -0.4f;
                plain.voices[1]->y = 0.3f;
                plain.voices[1]->z = 0.8f;
                held = true;
            }
            // The release takes effect at the first block boundary at or after 30000, on both
            // engines at the same sample.
            if (held && start >= letGoAt)
            {
                fast->letGoOfVoice (1);
                plain.voices[1]->letGo();
                held = false;
            }

            const auto block = renderBoth (*fast, plain, score, start, juce::jmin (c.blockSize, length - start));
            maxError = juce::jmax (maxError, block.maxError);
            peak = juce::jmax (peak, block.peak);
        }

        EXPECT_LT (maxError, 1.0e-5f);
        // A real signal must have sounded, so that agreement cannot come from two silences.
        EXPECT_GT (peak, 0.05f);
    }
}

// Parameters moved while notes sound reach the voices at their next block, the
// envelope's among them: moved in its sustain, its attack, its decay or its
// release, the envelope goes on from where it is, as the plain chain's does.
TEST (ReferenceMatch, ParametersMovedWhileNotesSoundAgreeWithThePlainChain)
{
    struct Move
    {
        const char* name;
        const char* id;
        float value;
        int atSample, noteOffsAt;
    };

    // In the release cases the note-off at 26000 comes before the move at 30000, so the move lands
    // while the envelope is releasing.
    const Move moves[] = {
        { "sustain lowered while sustaining, then released", "sustain",   0.2f,   24000, 36000 },
        { "sustain raised while sustaining, then released",  "sustain",   0.95f,  24000, 36000 },
        { "attack lengthened during the attack",             "attack",    0.5f,   480,   40000 },
        { "decay shortened during the decay",                "decay",     0.01f,  2000,  40000 },
        { "release lengthened during the release",           "release",   2.0f,   30000, 26000 },
        { "release shortened during the release",            "release",   0.05f,  30000, 26000 },
        { "filter envelope moved during the decay",          "filterEnv", -0.8f,  4000,  40000 },
        { "orbit sped up",                                   "motion",    1.0f,   10000, 40000 },
    };

    constexpr int blockSize = 256, length = 48000;
    const int notes[] = { 45, 57, 64, 71 };

    for (const auto& m : moves)
    {
        SCOPED_TRACE (m.name);
        auto fast = makePreparedProcessor (48000.0, blockSize);
        fast->seedNoise (7);
        PlainEngine plain (48000.0, 7);

        juce::MidiBuffer score;
        for (auto note : notes)
        {
            score.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 110), 0);
            score.addEvent (juce::MidiMessage::noteOff (1, note), m.noteOffsAt);
        }

        float maxError = 0.0f, peakAfterMove = 0.0f;

        for (int start = 0; start < length; start += blockSize)
        {
            // The parameter is set before the block that contains atSample, so the move takes
            // effect at that block's start: for 480 with blocks of 256, at sample 256.
            if (start <= m.atSample && m.atSample < start + blockSize)
                for (auto* p : { fast.get(), &plain.parameters })
                    setParameter (*p, m.id, m.value);

            const auto block = renderBoth (*fast, plain, score, start, blockSize);
            maxError = juce::jmax (maxError, block.maxError);
            // Only blocks that start after the move count, so the last check shows that sound went
            // on after the change.
            if (start > m.atSample)
                peakAfterMove = juce::jmax (peakAfterMove, block.peak);
        }

        EXPECT_LT (maxError, 1.0e-5f);
        EXPECT_GT (peakAfterMove, 0.01f);
    }
}
