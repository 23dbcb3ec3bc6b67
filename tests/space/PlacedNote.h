// One note through a processor in a space and an output layout, its voice held
// at a place: what the tests of the ways of placing a voice compare. The dry
// sound of a voice is the same note rendered to one channel in stereo, which
// weights the voice by its depth and nothing else.
#pragma once

#include "TestHelpers.h"
#include "space/binaural/HrirSet.h"

#include <functional>

namespace testing_helpers
{
    constexpr double placedNoteRate = 48000.0;
    constexpr int placedNoteBlock = 64;

    /** The default head at a rate; a head that cannot be read fails the test with what was wrong. */
    inline std::unique_ptr<HrirSet> loadDefaultHead (double rate, HrirSet::Options options = {})
    {
        auto result = HrirSet::load (HrirSet::defaultFile(), rate, options);
        if (auto* problem = std::get_if<juce::String> (&result))
        {
            ADD_FAILURE() << "the default head " << problem->toStdString();
            return {};
        }
        return std::move (std::get<std::unique_ptr<HrirSet>> (result));
    }

    /** A SOFA file made from the dummy head by make_sofa.py (see there), in a
        temporary folder; none if it could not be made. */
    inline juce::File makeSofaFile (const juce::String& kind, const juce::String& amount)
    {
        const auto script = juce::File (__FILE__).getSiblingFile ("make_sofa.py");
        const auto out = juce::File::createTempFile ("." + kind + ".sofa");
        juce::ChildProcess python;
        if (! python.start (juce::StringArray { "/usr/bin/python3", script.getFullPathName(), kind, amount, out.getFullPathName() })
            || ! python.waitForProcessToFinish (60000) || python.getExitCode() != 0 || ! out.existsAsFile())
        {
            ADD_FAILURE() << "make_sofa.py " << kind << " " << amount << " did not make a file: " << python.readAllProcessOutput();
            return {};
        }
        return out;
    }

    /** Voices of a pure sine at the note's pitch (both oscillators sines, nothing
        added, the filter open) on the fastest and widest orbit. */
    inline void makeVoicesSines (QelvaneAudioProcessor& processor)
    {
        for (const auto& [id, value] : { std::pair { "waveform", 2.0f }, { "waveform2", 2.0f }, { "detune", 0.0f },
                                         { "cutoff", 20000.0f }, { "drive", 0.0f }, { "noise", 0.0f },
                                         { "spread", 1.0f }, { "depth", 1.0f }, { "motion", 1.0f } })
            setParameter (processor, id, value);
    }

    /** The layout a number of output channels stands for here: mono, stereo, or ambisonics of the order they hold. */
    inline juce::AudioChannelSet layoutFor (int numChannels)
    {
        switch (numChannels)
        {
            case 1:  return juce::AudioChannelSet::mono();
            case 4:  return juce::AudioChannelSet::ambisonic (1);
            case 9:  return juce::AudioChannelSet::ambisonic (2);
            case 16: return juce::AudioChannelSet::ambisonic (3);
            default: return juce::AudioChannelSet::stereo();
        }
    }

    /** One note (A3 at velocity 100) in the host's blocks (of 64 samples unless
        said), its voice held at a place from the second block on; or, with no
        place, left on its orbit. Returns each channel's samples. */
    inline std::vector<std::vector<float>> renderNote (Space space, int numChannels, int numBlocks, const VoicePosition* place,
                                                       std::function<void (QelvaneAudioProcessor&)> setUp = {},
                                                       int blockSize = placedNoteBlock)
    {
        auto processor = std::make_unique<QelvaneAudioProcessor>();
        EXPECT_TRUE (processor->setBusesLayout ({ {}, { layoutFor (numChannels) } }));
        processor->setSpace (space);
        if (setUp)
            setUp (*processor);

        processor->setRateAndBufferSizeDetails (placedNoteRate, blockSize);
        processor->prepareToPlay (placedNoteRate, blockSize);
        EXPECT_TRUE (processor->waitForHeadResponses());
        processor->seedNoise (3);
        EXPECT_TRUE (processor->takeNotice().isEmpty());

        std::vector<std::vector<float>> out ((size_t) numChannels);
        for (int b = 0; b < numBlocks; ++b)
        {
            if (b == 1 && place != nullptr)
            {
                EXPECT_TRUE (processor->grabVoice (0));
                processor->moveGrabbedVoice (0, place->x, place->y, place->z);
            }

            const auto buffer = renderBlock (*processor, blockSize, b == 0 ? noteOn (57, 100) : juce::MidiBuffer(), numChannels);
            for (int c = 0; c < numChannels; ++c)
                out[(size_t) c].insert (out[(size_t) c].end(), buffer.getReadPointer (c), buffer.getReadPointer (c) + blockSize);
        }

        return out;
    }
}
