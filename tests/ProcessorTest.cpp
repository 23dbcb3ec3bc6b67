/*
 * Checks the processor's answers to a host's fixed queries, its buses and the layouts it accepts,
 * its voices and sound, and its tail length. It then renders through processBlock to show that
 * input audio is dropped, that mono gets the power of the stereo pair, that notes from the
 * on-screen keyboard play, and that preparing again clears the filter state.
 */
#include "TestHelpers.h"

using namespace testing_helpers;

TEST (Processor, AnswersTheHostsFixedQueries)
{
    QelvaneAudioProcessor processor;

    EXPECT_EQ (processor.getName(), "qelvane");
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), juce::String());
    EXPECT_EQ (processor.getProgramName (7), juce::String());

    // There is one program; asking for program 3 leaves the current program at 0, and the names of
    // both valid and invalid indices are empty.
    processor.setCurrentProgram (3);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
}

TEST (Processor, HasOneStereoOutputAndNoInput)
{
    QelvaneAudioProcessor processor;

    EXPECT_EQ (processor.getBusCount (true), 0);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    // By default the one output bus is stereo, so two channels are counted in all.
    EXPECT_EQ (processor.getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
}

TEST (Processor, AcceptsMonoStereoOrFirstToThirdOrderAmbisonicOutputOnly)
{
    QelvaneAudioProcessor processor;

    // Only the output bus decides: a stereo input next to a stereo output is still accepted.
    // Orders 1 to 3 of ambisonics (4, 9 and 16 channels) are accepted and order 4 (25 channels) is
    // not; an output that is disabled or missing is rejected.
    struct Case { const char* name; juce::Array<juce::AudioChannelSet> outputs; juce::Array<juce::AudioChannelSet> inputs; bool supported; };
    const Case cases[] = {
        { "mono",               { juce::AudioChannelSet::mono() },         {},                                  true },
        { "stereo",             { juce::AudioChannelSet::stereo() },       {},                                  true },
        { "stereo with input",  { juce::AudioChannelSet::stereo() },       { juce::AudioChannelSet::stereo() }, true },
        { "first-order ambisonics",  { juce::AudioChannelSet::ambisonic (1) }, {},                          true },
        { "second-order ambisonics", { juce::AudioChannelSet::ambisonic (2) }, {},                          true },
        { "third-order ambisonics",  { juce::AudioChannelSet::ambisonic (3) }, {},                          true },
        { "fourth-order ambisonics", { juce::AudioChannelSet::ambisonic (4) }, {},                          false },
        { "quadraphonic",       { juce::AudioChannelSet::quadraphonic() }, {},                                  false },
        { "5.1",                { juce::AudioChannelSet::create5point1() }, {},                                 false },
        { "disabled output",    { juce::AudioChannelSet::disabled() },     {},                                  false },
        { "no output bus",      {},                                        {},                                  false },
    };

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses = c.outputs;
        layout.inputBuses = c.inputs;
        EXPECT_EQ (processor.isBusesLayoutSupported (layout), c.supported) << c.name;
    }
}

TEST (Processor, OwnsSixteenVoicesInIndexOrderAndOneSoundForEveryNote)
{
    QelvaneAudioProcessor processor;

    ASSERT_EQ (processor.synth.getNumVoices(), 16);
    for (int i = 0; i < 16; ++i)
    {
        auto* voice = dynamic_cast<SynthVoice*> (processor.synth.getVoice (i));
        ASSERT_NE (voice, nullptr);
        // Each voice's index matches its place in the synthesiser, so voice state i belongs to
        // voice i.
        EXPECT_EQ (voice->getVoiceIndex(), i);
    }

    ASSERT_EQ (processor.synth.getNumSounds(), 1);
    auto* sound = processor.synth.getSound (0).get();
    EXPECT_NE (dynamic_cast<SynthSound*> (sound), nullptr);
    // The single sound covers the whole MIDI note range 0 to 127 and every channel from 1 to 16.
    EXPECT_TRUE (sound->appliesToNote (0) && sound->appliesToNote (127));
    EXPECT_TRUE (sound->appliesToChannel (1) && sound->appliesToChannel (16));

    struct OtherSound final : juce::SynthesiserSound
    {
        bool appliesToNote (int) override { return true; }
        bool appliesToChannel (int) override { return true; }
    };
    juce::SynthesiserSound::Ptr otherSound (new OtherSound());
    // OtherSound claims every note and channel, so the voice can only be turning it down because
    // of its type.
    EXPECT_FALSE (processor.synth.getVoice (0)->canPlaySound (otherSound.get()));
}

TEST (Processor, TailFollowsTheReleaseParameter)
{
    QelvaneAudioProcessor processor;
    // The tail is the release time in seconds; the float default of 0.4 is widened to double so
    // the comparison is exact.
    EXPECT_EQ (processor.getTailLengthSeconds(), (double) 0.4f);

    setParameter (processor, "release", 2.5f);
    EXPECT_EQ (processor.getTailLengthSeconds(), (double) 2.5f);
}

//==============================================================================
TEST (RenderPath, IsExactlySilentWithoutNotesAndDiscardsInputAudio)
{
    // The input is filled with 0.75 and no MIDI is given, so any sample other than exactly zero
    // means input leaked through or a voice sounded without a note. This is tried with 1, 2 and 4
    // channels.
    auto processor = makePreparedProcessor();

    for (int numChannels : { 1, 2, 4 })
    {
        juce::AudioBuffer<float> buffer (numChannels, 512);
        for (int ch = 0; ch < numChannels; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.75f, 512);

        juce::MidiBuffer midi;
        processor->processBlock (buffer, midi);
        EXPECT_TRUE (isAllZero (buffer)) << numChannels << " channels";
    }
}

TEST (RenderPath, MonoGetsTheUnpannedSumAndExtraChannelsStaySilent)
{
    // Without noise the two processors render identical voices, so the mono
    // sample of one voice must carry the power of the constant-power stereo pair.
    auto render = [] (int numChannels)
    {
        auto processor = makePreparedProcessor();
        return renderBlock (*processor, 2048, noteOn (60), numChannels);
    };

    const auto mono = render (1);
    const auto quad = render (4);

    float peak = 0.0f;
    for (int i = 0; i < mono.getNumSamples(); ++i)
    {
        const auto left = quad.getSample (0, i), right = quad.getSample (1, i);
        // The squared mono sample must equal the summed power of left and right; with equal gains
        // of about 0.707, a stereo pair of 0.05 and 0.05 matches a mono sample of about 0.0707.
        EXPECT_NEAR (mono.getSample (0, i) * mono.getSample (0, i), left * left + right * right, 1.0e-6f) << i;
        peak = juce::jmax (peak, std::abs (mono.getSample (0, i)));
    }
    // The peak must pass 0.01 so that the comparison is not between two silent buffers.
    EXPECT_GT (peak, 0.01f);

    // Channels past the first two of a four-channel output are left at exactly zero.
    for (int ch = 2; ch < 4; ++ch)
        for (int i = 0; i < quad.getNumSamples(); ++i)
            ASSERT_EQ (quad.getSample (ch, i), 0.0f) << "channel " << ch;
}

TEST (RenderPath, KeyboardNotesSoundInTheNextBlock)
{
    auto processor = makePreparedProcessor();
    // The note is put into the keyboard state from outside processBlock, and the next block must
    // take it in.
    processor->keyboardState.noteOn (1, 60, 1.0f);

    const auto block = renderBlock (*processor, 512);
    EXPECT_FALSE (isAllZero (block));
    EXPECT_EQ (countActiveVoices (*processor), 1);
    EXPECT_EQ (processor->getVoiceStates()[0].note, 60);

    processor->keyboardState.noteOff (1, 60, 0.0f);
    // After the note-off, 48000 samples of silence must be enough for the default release of 0.4 s
    // to end the voice.
    renderSilence (*processor, 48000);
    EXPECT_EQ (countActiveVoices (*processor), 0);
}

TEST (RenderPath, ASecondPrepareClearsTheFilterState)
{
    // Two processors play the same note; one is prepared again in the middle of
    // it. Its filter starts from zero again, so its next block differs.
    auto reference = makePreparedProcessor();
    auto reprepared = makePreparedProcessor();
    // An 8 s release keeps both notes sounding through the second prepare, so a difference comes
    // from the filter state and not from a voice that has ended.
    setParameter (*reference, "release", 8.0f);
    setParameter (*reprepared, "release", 8.0f);

    for (auto* p : { reference.get(), reprepared.get() })
        renderBlock (*p, 512, noteOn (60));

    reprepared->prepareToPlay (48000.0, 512);
    const auto a = renderBlock (*reference, 64);
    const auto b = renderBlock (*reprepared, 64);
    // Only the first sample is compared, since the state that was cleared affects the start of the
    // next block.
    EXPECT_NE (a.getSample (0, 0), b.getSample (0, 0));
}
