// The engine's output, bit for bit, against checksums of renders kept as a
// fixture: a change in the shape of the code must not change a single sample.
// The renderer's factory-patch renders are checked the same way in RenderCliTest;
// this covers what the renderer cannot reach: voices held and moved by hand,
// pitch bend, stolen voices, one-, two- and four-channel buffers, and the
// three spaces (headphones with the dummy head).
#include "TestHelpers.h"

#include <juce_cryptography/juce_cryptography.h>

using namespace testing_helpers;

namespace
{
    /** Plays a fixed passage and hashes every sample of every channel. */
    juce::String renderPassageChecksum (Space space, int numChannels, int blockSize)
    {
        auto processor = std::make_unique<QelvaneAudioProcessor>();
        if (space == Space::ambisonics)
        {
            EXPECT_TRUE (processor->setBusesLayout ({ {}, { juce::AudioChannelSet::ambisonic (3) } }));
        }
        processor->setSpace (space);
        processor->setRateAndBufferSizeDetails (48000.0, blockSize);
        processor->prepareToPlay (48000.0, blockSize);
        EXPECT_TRUE (processor->waitForHeadResponses());
        EXPECT_TRUE (processor->takeNotice().isEmpty()) << "headphones play the dummy head";
        processor->loadFactoryPatch (1); // noise, a fast orbit and a moving filter
        processor->seedNoise (5);

        juce::MemoryOutputStream samples;
        constexpr int numBlocks = 48000 * 4 / 256;

        for (int block = 0; block < numBlocks * 256 / blockSize; ++block)
        {
            const auto time = block * blockSize;
            juce::MidiBuffer midi;

            // Twenty notes over the first second, so that voices are stolen.
            for (int n = 0; n < 20; ++n)
                if (n * 2400 >= time && n * 2400 < time + blockSize)
                    midi.addEvent (juce::MidiMessage::noteOn (1, 40 + 3 * n, (juce::uint8) (60 + n * 3)), n * 2400 - time);

            if (time <= 60000 && 60000 < time + blockSize)
                midi.addEvent (juce::MidiMessage::pitchWheel (1, 12000), 60000 - time);

            if (time <= 120000 && 120000 < time + blockSize)
                for (int n = 0; n < 20; ++n)
                    midi.addEvent (juce::MidiMessage::noteOff (1, 40 + 3 * n), 120000 - time);

            // Voice 3 is held from 0.5 s to 3 s and moved around in between.
            if (time >= 24000 && time < 144000)
            {
                if (processor->getVoiceStates()[3].grabbed || processor->grabVoice (3))
                {
                    const auto t = (float) time / 48000.0f;
                    processor->moveGrabbedVoice (3, std::sin (3.0f * t), std::cos (2.0f * t), 0.8f * std::sin (t));
                }
            }
            else if (time >= 144000)
            {
                processor->letGoOfVoice (3);
            }

            const auto buffer = renderBlock (*processor, blockSize, midi, numChannels);
            for (int channel = 0; channel < numChannels; ++channel)
                samples.write (buffer.getReadPointer (channel), (size_t) blockSize * sizeof (float));
        }

        return juce::SHA256 (samples.getData(), samples.getDataSize()).toHexString();
    }
}

TEST (EngineChecksums, HeldVoicesBendAndStealingInEveryChannelCountAndSpace)
{
    struct Case { Space space; int numChannels, blockSize; const char* checksum; };
    const Case cases[] = {
        { Space::stereo,     2,  256, "6e0098e194282d33a44944c43f4fde1c3c61cbd2ef47b2ac75b2961927e03375" },
        { Space::stereo,     1,  256, "3c76c3dbf590b9dea21442be6c8c4a80c7aa77779439fa9e50c95c4368447835" },
        { Space::stereo,     4,  64,  "f0a2938b096de9826ecdb0f27ad957ff81c2958af1b3f8e224083214684bd712" },
        { Space::ambisonics, 16, 256, "c27dc619ccc0c488ba312a5330abb6e3c0073ce9ad9749dc6a939feb4f89dded" },
        { Space::headphones, 2,  256, "c585ab80121811c8a735d24061c841061c4de1bffa759a1ddefb561f7231d891" },
        { Space::headphones, 2,  48,  "8defd50935d6a629463668e1f3e092e8c7c57acd60dde3cc74656d0548e50fe8" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.numChannels) + " channels, blocks of " + juce::String (c.blockSize)
                      + ", space " + juce::String ((int) c.space));
        if (c.space == Space::headphones && ! runsTheRecordedBinauralCode())
            continue;

        EXPECT_EQ (renderPassageChecksum (c.space, c.numChannels, c.blockSize), juce::String (c.checksum));
    }
}
