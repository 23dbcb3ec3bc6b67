#pragma once

#include "PluginProcessor.h"
#include "engine/ChunkLoops.h"

#include <gtest/gtest.h>

#include <memory>

namespace testing_helpers
{
    /** A processor ready to render, as a host leaves it after prepareToPlay. */
    inline std::unique_ptr<QelvaneAudioProcessor> makePreparedProcessor (double sampleRate = 48000.0, int blockSize = 512)
    {
        auto processor = std::make_unique<QelvaneAudioProcessor>();
        processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor->prepareToPlay (sampleRate, blockSize);
        return processor;
    }

    /** Sets a parameter by plain value, the way the patch commands do. */
    inline void setParameter (QelvaneAudioProcessor& processor, const char* id, float plainValue)
    {
        auto* parameter = processor.apvts.getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }

    inline float getParameter (QelvaneAudioProcessor& processor, const char* id)
    {
        return processor.apvts.getRawParameterValue (id)->load();
    }

    /** Renders one block, with the given MIDI, into a fresh buffer. */
    inline juce::AudioBuffer<float> renderBlock (QelvaneAudioProcessor& processor, int numSamples,
                                                 juce::MidiBuffer midi = {}, int numChannels = 2)
    {
        juce::AudioBuffer<float> buffer (numChannels, numSamples);
        buffer.clear();
        processor.processBlock (buffer, midi);
        return buffer;
    }

    inline juce::MidiBuffer noteOn (int note, juce::uint8 velocity = 127, int samplePosition = 0)
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, note, velocity), samplePosition);
        return midi;
    }

    inline juce::MidiBuffer noteOff (int note, int samplePosition = 0)
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOff (1, note), samplePosition);
        return midi;
    }

    /** Renders numSamples without new MIDI, in blocks of blockSize. */
    inline void renderSilence (QelvaneAudioProcessor& processor, int numSamples, int blockSize = 512)
    {
        for (int done = 0; done < numSamples; done += blockSize)
            renderBlock (processor, juce::jmin (blockSize, numSamples - done));
    }

    inline int countActiveVoices (const QelvaneAudioProcessor& processor)
    {
        int count = 0;
        for (auto& state : processor.getVoiceStates())
            count += state.active ? 1 : 0;
        return count;
    }

    /** Switches head tracking on at a free port of this computer (tried at
        random, as another test or program may hold one); returns the port,
        or 0 if none was found. */
    inline int startHeadTracking (QelvaneAudioProcessor& processor)
    {
        for (int attempt = 0; attempt < 50; ++attempt)
        {
            const auto port = 20000 + juce::Random::getSystemRandom().nextInt (40000);
            processor.setHeadTracking ({ port, false });
            processor.takeNotice();
            if (processor.isHeadTracking())
                return port;
        }
        return 0;
    }

    /** Whether this build on this processor runs the code that the kept
        checksums of headphones renders were made with. The headphones stage's
        last bits depend on the processor: FFTW and the stage's vector loops
        pick their code for it at run time (the loops only in builds that make
        a copy for each kind of processor: GCC's, without sanitizers). The
        checksums are kept for such builds on processors with AVX-512
        (x86-64-v4), the machines this project is built and tested on. */
    inline bool runsTheRecordedBinauralCode()
    {
        const auto same = QELVANE_HAS_VECTOR_CLONES && __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512bw")
                          && __builtin_cpu_supports ("avx512dq") && __builtin_cpu_supports ("avx512vl");
        if (! same)
            std::cout << "[ note ] headphones checksums not compared: they are kept for GCC's release build on x86-64-v4 processors\n";
        return same;
    }

    inline bool isAllZero (const juce::AudioBuffer<float>& buffer)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (buffer.getSample (ch, i) != 0.0f)
                    return false;
        return true;
    }
}
