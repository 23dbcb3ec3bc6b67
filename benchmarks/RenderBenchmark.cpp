#include "PluginProcessor.h"

#include <cmath>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <vector>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    constexpr int numNotes = 16;

    /** A processor playing notes, as in a dense pad: every voice sounds in every block. */
    void startNotes (QelvaneAudioProcessor& processor, juce::AudioBuffer<float>& buffer, int count = numNotes)
    {
        processor.setRateAndBufferSizeDetails (sampleRate, buffer.getNumSamples());
        processor.prepareToPlay (sampleRate, buffer.getNumSamples());
        processor.waitForHeadResponses();

        juce::MidiBuffer midi;
        for (int i = 0; i < count; ++i)
            midi.addEvent (juce::MidiMessage::noteOn (1, 36 + 3 * i, (juce::uint8) 100), 0);

        processor.processBlock (buffer, midi);
    }

    void startSixteenNotes (QelvaneAudioProcessor& processor, juce::AudioBuffer<float>& buffer)
    {
        startNotes (processor, buffer);
    }

    void renderSixteenVoices (benchmark::State& state, int factoryPatch)
    {
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        QelvaneAudioProcessor processor;
        processor.loadFactoryPatch (factoryPatch);
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        startSixteenNotes (processor, buffer);

        int active = 0;
        for (auto& voice : processor.getVoiceStates())
            active += voice.active ? 1 : 0;

        if (active != numNotes)
            state.SkipWithError ("not every voice sounds");

        for (auto _ : state)
        {
            processor.processBlock (buffer, midi);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }

        // Seconds of audio per CPU second, and CPU time per voice and sample.
        const auto audioSeconds = blockSize / sampleRate;
        state.counters["realtime"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsIterationInvariantRate);
        state.counters["per_voice_sample"] = benchmark::Counter (blockSize * numNotes,
                                                                  benchmark::Counter::kIsIterationInvariantRate
                                                                      | benchmark::Counter::kInvert);
    }
}

BENCHMARK_CAPTURE (renderSixteenVoices, initOrbit, 0)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (renderSixteenVoices, angryMoons, 3)->Unit (benchmark::kMicrosecond);

namespace
{
    /** The default patch's notes, placed in one of the ways the instrument can
        place its voices (stereo on two channels, headphones 3-D on two,
        third-order ambisonics on sixteen), in a room or none, in the host's
        blocks of a size; the listener's head still, or turning as a tracker
        turns it, a reading before each block. */
    void renderPlaced (benchmark::State& state, Space space, int notes, int hostBlock, Room room = Room::dry,
                       double turnDegreesPerSecond = 0.0)
    {
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        QelvaneAudioProcessor processor;
        const auto ambisonic = space == Space::ambisonics;
        if (ambisonic)
            processor.setBusesLayout ({ {}, { juce::AudioChannelSet::ambisonic (3) } });

        processor.setSpace (space);
        processor.setRoom (room);
        juce::AudioBuffer<float> buffer (ambisonic ? 16 : 2, hostBlock);
        juce::MidiBuffer midi;
        startNotes (processor, buffer, notes);

        // Without its head responses (the SOFA reader not found, say) the stage
        // plays stereo, and the figure would be stereo's under another name.
        if (space == Space::headphones && ! processor.getSpatialOutput().getBinauralStage().hasSet())
        {
            state.SkipWithError (("no head responses: " + processor.takeNotice()).toRawUTF8());
            return;
        }

        double yaw = 0.0;
        for (auto _ : state)
        {
            if (turnDegreesPerSecond != 0.0)
            {
                yaw = std::fmod (yaw + turnDegreesPerSecond * hostBlock / sampleRate, 360.0);
                processor.getSpatialOutput().setHeadOrientation (HeadOrientation::fromAngles ({ yaw - 180.0, 10.0, 0.0 }));
            }

            processor.processBlock (buffer, midi);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }

        state.counters["realtime"] = benchmark::Counter (hostBlock / sampleRate, benchmark::Counter::kIsIterationInvariantRate);
        state.counters["per_voice_sample"] = benchmark::Counter (hostBlock * notes, benchmark::Counter::kIsIterationInvariantRate
                                                                                        | benchmark::Counter::kInvert);
    }

    /** 1 to 16 notes in blocks of 512 samples. */
    void renderInSpace (benchmark::State& state, Space space)
    {
        renderPlaced (state, space, (int) state.range (0), blockSize);
    }

    /** Sixteen notes in the host's blocks of 32 to 1024 samples: what a host's
        block size changes (the headphones stage works in blocks of 128). */
    void renderInHostBlocks (benchmark::State& state, Space space)
    {
        renderPlaced (state, space, numNotes, (int) state.range (0));
    }

    /** Sixteen notes in blocks of 512 samples, in a space and a room. */
    void renderInRoom (benchmark::State& state, Space space)
    {
        renderPlaced (state, space, numNotes, blockSize, (Room) state.range (0));
    }

    /** Sixteen notes in blocks of 512 samples, the head still and straight (0)
        or turning at 180 degrees a second (1), dry or in a hall. */
    void renderWithTheHeadTurning (benchmark::State& state, Space space)
    {
        renderPlaced (state, space, numNotes, blockSize, state.range (1) != 0 ? Room::hall : Room::dry, state.range (0) != 0 ? 180.0 : 0.0);
    }
}

BENCHMARK_CAPTURE (renderInSpace, stereo, Space::stereo)->RangeMultiplier (2)->Range (1, 16)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (renderInSpace, headphones, Space::headphones)->RangeMultiplier (2)->Range (1, 16)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (renderInSpace, ambix3, Space::ambisonics)->RangeMultiplier (2)->Range (1, 16)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (renderInHostBlocks, stereo, Space::stereo)->RangeMultiplier (2)->Range (32, 1024)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (renderInHostBlocks, headphones, Space::headphones)->RangeMultiplier (2)->Range (32, 1024)->Unit (benchmark::kMicrosecond);

// The rooms by number: 0 dry, 1 studio, 2 hall.
BENCHMARK_CAPTURE (renderInRoom, stereo, Space::stereo)->DenseRange (0, 2)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (renderInRoom, headphones, Space::headphones)->DenseRange (0, 2)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (renderInRoom, ambix3, Space::ambisonics)->DenseRange (0, 2)->Unit (benchmark::kMicrosecond);

// Still or turning, dry or in a hall.
BENCHMARK_CAPTURE (renderWithTheHeadTurning, headphones, Space::headphones)->ArgsProduct ({ { 0, 1 }, { 0, 1 } })->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (renderWithTheHeadTurning, ambix3, Space::ambisonics)->ArgsProduct ({ { 0, 1 }, { 0, 1 } })->Unit (benchmark::kMicrosecond);


namespace
{
    /** CPU time of this thread: a block is charged only for the time it ran,
        not for the time the machine gave to something else meanwhile. */
    double threadCpuMicroseconds()
    {
        timespec now {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
        return (double) now.tv_sec * 1.0e6 + (double) now.tv_nsec * 1.0e-3;
    }

    /** The slowest block of a busy passage against the median block of a steady
        one. Busy: every block starts or ends notes and moves every parameter
        (the orbit speed included, which rebuilds the voices' table of orbit steps).
        Steady: sixteen notes held, nothing changes. Blocks of 256 samples at
        48 kHz; each block timed on its own. Each passage is played five times
        alike and each block counts its fastest time: what is left is the
        block's own cost, not the moments the machine spent elsewhere. */
    void worstBlockAgainstSteadyMedian (benchmark::State& state)
    {
        constexpr int block = 256, numBlocks = 4000;
        constexpr int repetitions = 5;
        juce::ScopedJuceInitialiser_GUI juceInitialiser;

        auto timeBlocks = [&] (bool busy)
        {
            juce::Random random (1);
            QelvaneAudioProcessor processor;
            juce::AudioBuffer<float> buffer (2, block);
            juce::MidiBuffer midi;
            startSixteenNotes (processor, buffer);

            std::vector<double> microseconds;
            for (int b = 0; b < numBlocks; ++b)
            {
                midi.clear();
                if (busy)
                {
                    const auto note = 36 + random.nextInt (48);
                    midi.addEvent (juce::MidiMessage::noteOff (1, 36 + random.nextInt (48)), random.nextInt (block));
                    midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), random.nextInt (block));

                    for (auto* parameter : processor.getParameters())
                        parameter->setValueNotifyingHost (random.nextFloat());
                }

                const auto start = threadCpuMicroseconds();
                processor.processBlock (buffer, midi);
                microseconds.push_back (threadCpuMicroseconds() - start);
                benchmark::DoNotOptimize (buffer.getReadPointer (0));
            }

            return microseconds;
        };

        auto fastestOf = [&] (bool busy)
        {
            auto fastest = timeBlocks (busy);
            for (int r = 1; r < repetitions; ++r)
            {
                const auto again = timeBlocks (busy);
                for (size_t b = 0; b < fastest.size(); ++b)
                    fastest[b] = std::min (fastest[b], again[b]);
            }
            return fastest;
        };

        for (auto _ : state)
        {
            auto steady = fastestOf (false);
            auto busy = fastestOf (true);
            std::sort (steady.begin(), steady.end());
            std::sort (busy.begin(), busy.end());

            const auto steadyMedian = steady[steady.size() / 2];
            state.counters["steady_median_us"] = steadyMedian;
            state.counters["steady_p999_us"] = steady[steady.size() * 999 / 1000];
            state.counters["busy_median_us"] = busy[busy.size() / 2];
            state.counters["busy_p999_us"] = busy[busy.size() * 999 / 1000];
            state.counters["busy_worst_us"] = busy.back();
            state.counters["worst_over_steady_median"] = busy.back() / steadyMedian;
        }
    }
}

BENCHMARK (worstBlockAgainstSteadyMedian)->Iterations (1)->Unit (benchmark::kMillisecond);
