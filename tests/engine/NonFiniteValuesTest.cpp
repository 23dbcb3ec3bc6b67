// Values that are no finite number must never reach the sound: a host may
// write NaN into any parameter, and a voice must never carry a NaN on.
#include "TestHelpers.h"

#include <limits>

using namespace testing_helpers;

namespace
{
    constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
    constexpr float infinity = std::numeric_limits<float>::infinity();

    bool allFinite (const juce::AudioBuffer<float>& buffer)
    {
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (! std::isfinite (buffer.getSample (channel, i)))
                    return false;
        return true;
    }

    bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        for (int channel = 0; channel < a.getNumChannels(); ++channel)
            if (std::memcmp (a.getReadPointer (channel), b.getReadPointer (channel), sizeof (float) * (size_t) a.getNumSamples()) != 0)
                return false;
        return true;
    }

    /** A processor playing a chord with noise and a moving filter, its noise seeded. */
    std::unique_ptr<QelvaneAudioProcessor> makePlayingProcessor()
    {
        auto processor = makePreparedProcessor (48000.0, 256);
        processor->loadFactoryPatch (1);
        processor->seedNoise (9);

        juce::MidiBuffer chord;
        for (auto note : { 48, 55, 60, 64 })
            chord.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
        renderBlock (*processor, 256, chord);
        return processor;
    }

    /** Sets a parameter as a host does, through its normalised value, which a host
        may fill with anything. */
    void setAsHost (QelvaneAudioProcessor& processor, const juce::String& id, float normalised)
    {
        processor.apvts.getParameter (id)->setValueNotifyingHost (normalised);
    }
}

TEST (NonFiniteValues, ANaNFromTheHostLeavesTheSoundAsTheLastFiniteValueMadeIt)
{
    // Two processors alike; one is also sent NaN after a finite value. The NaN
    // must change nothing: the engine goes on with the value before it.
    const auto layout = makePreparedProcessor();

    for (auto* parameter : layout->getParameters())
    {
        const auto id = dynamic_cast<juce::RangedAudioParameter*> (parameter)->getParameterID();
        if (id.startsWith ("waveform"))
            continue; // a choice turns NaN into a choice of its own: see the next test

        SCOPED_TRACE (id);
        auto hostile = makePlayingProcessor();
        auto plain = makePlayingProcessor();

        for (auto* p : { hostile.get(), plain.get() })
        {
            setAsHost (*p, id, 0.3f);
            renderBlock (*p, 256);
        }

        setAsHost (*hostile, id, notANumber);

        for (int block = 0; block < 20; ++block)
        {
            const auto a = renderBlock (*hostile, 256);
            const auto b = renderBlock (*plain, 256);
            ASSERT_TRUE (allFinite (a)) << "block " << block;
            ASSERT_TRUE (sameSamples (a, b)) << "block " << block;
        }
    }
}

TEST (NonFiniteValues, EveryParameterTakesHostileValuesAndSoundsAgainAfterwards)
{
    for (const auto value : { notANumber, -notANumber, infinity, -infinity, 1.0e30f, -1.0e30f })
    {
        auto processor = makePlayingProcessor();

        for (auto* parameter : processor->getParameters())
        {
            const auto id = dynamic_cast<juce::RangedAudioParameter*> (parameter)->getParameterID();
            SCOPED_TRACE (id + " set to " + juce::String (value));
            const auto before = parameter->getValue();

            setAsHost (*processor, id, value);
            for (int block = 0; block < 8; ++block)
                ASSERT_TRUE (allFinite (renderBlock (*processor, 256)));

            setAsHost (*processor, id, before);
        }

        // The host sends All Sound Off and plays new notes: they sound.
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::allSoundOff (1), 0);
        midi.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 100), 10);
        renderBlock (*processor, 256, midi);

        float peak = 0.0f;
        for (int block = 0; block < 20; ++block)
        {
            const auto buffer = renderBlock (*processor, 256);
            ASSERT_TRUE (allFinite (buffer));
            peak = juce::jmax (peak, buffer.getMagnitude (0, 256));
        }

        EXPECT_GT (peak, 0.01f) << "after " << value;
    }
}

TEST (NonFiniteValues, AVoiceWhoseSoundIsNoLongerFiniteIsSilencedAndEnded)
{
    // Written straight into the value the engine reads, past the parameter
    // that would have kept it in range: an output gain of 10^30 dB is finite,
    // but the voices' sound is not.
    auto processor = makePlayingProcessor();
    auto* gain = processor->apvts.getRawParameterValue ("gain");
    const auto normalGain = gain->load();

    gain->store (1.0e30f);
    for (int block = 0; block < 4; ++block)
        ASSERT_TRUE (isAllZero (renderBlock (*processor, 256))) << "a voice that is not finite sounds no more";

    EXPECT_EQ (countActiveVoices (*processor), 0);

    // The voices are whole again for the next notes.
    gain->store (normalGain);
    float peak = 0.0f;
    for (int block = 0; block < 10; ++block)
    {
        const auto buffer = renderBlock (*processor, 256, block == 0 ? noteOn (60) : juce::MidiBuffer());
        ASSERT_TRUE (allFinite (buffer));
        peak = juce::jmax (peak, buffer.getMagnitude (0, 256));
    }

    EXPECT_GT (peak, 0.01f);
}
