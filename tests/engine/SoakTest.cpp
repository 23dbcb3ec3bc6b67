// Minutes of audio rendered as fast as possible from storms of random MIDI, with
// the parameters moving every block, blocks of any size, the sample rate changing
// between runs, the room changing now and then, and voices grabbed, moved and
// let go from a second thread.
//
// CI renders a few minutes; a long soak is the same test with more:
//   QELVANE_SOAK_SECONDS=3600 QELVANE_SOAK_SEED=7 ./build/tests/QelvaneTests --gtest_filter='Soak.*'
#include "TestHelpers.h"

#include <atomic>
#include <cfloat>
#include <random>
#include <thread>

using namespace testing_helpers;

namespace
{
    long environmentNumber (const char* name, long fallback)
    {
        const auto* text = std::getenv (name);
        return text != nullptr ? std::strtol (text, nullptr, 10) : fallback;
    }

    /** Grabs, moves and lets go of random voices until told to stop; lets go of all at the end. */
    class RestlessHand
    {
    public:
        explicit RestlessHand (QelvaneAudioProcessor& p)
            : processor (p), thread ([this] { run(); }) {}

        ~RestlessHand()
        {
            stop = true;
            thread.join();
            for (int i = 0; i < QelvaneAudioProcessor::numVoices; ++i)
                processor.letGoOfVoice (i);
        }

    private:
        void run()
        {
            std::mt19937 random (99);
            std::uniform_real_distribution<float> coordinate (-1.5f, 1.5f);

            while (! stop)
            {
                const auto voice = (int) (random() % QelvaneAudioProcessor::numVoices);
                if (processor.grabVoice (voice))
                {
                    for (int moves = (int) (random() % 20); moves > 0; --moves)
                        processor.moveGrabbedVoice (voice, coordinate (random), coordinate (random), coordinate (random));

                    if (random() % 4 != 0)
                        processor.letGoOfVoice (voice);
                }

                for (const auto& state : processor.getVoiceStates())
                    if (state.grabbed && random() % 8 == 0)
                        processor.letGoOfVoice (state.voiceIndex);

                std::this_thread::yield();
            }
        }

        QelvaneAudioProcessor& processor;
        std::atomic<bool> stop { false };
        std::thread thread;
    };
}

TEST (Soak, StormsStayFiniteAndBoundedAndEndInSilence)
{
    const auto totalSeconds = environmentNumber ("QELVANE_SOAK_SECONDS", 180);
    std::mt19937 random ((unsigned) environmentNumber ("QELVANE_SOAK_SEED", 20261213));
    auto uniform = [&] (int low, int high) { return std::uniform_int_distribution<int> (low, high) (random); };
    auto unit = [&] { return std::uniform_real_distribution<float> (0.0f, 1.0f) (random); };

    constexpr double rates[] = { 44100.0, 48000.0, 96000.0, 22050.0, 192000.0 };
    constexpr Room rooms[] = { Room::dry, Room::studio, Room::dry, Room::hall };
    constexpr double secondsPerRun = 30.0;
    // Sixteen voices, each at most a little above full scale after its filter.
    constexpr float peakBound = 16.0f * 2.0f;

    auto processor = std::make_unique<QelvaneAudioProcessor>();
    juce::AudioBuffer<float> buffer (2, 4096);
    float peak = 0.0f;
    long renderedSeconds = 0;

    for (int run = 0; renderedSeconds < totalSeconds; ++run)
    {
        const auto rate = rates[(size_t) run % std::size (rates)];
        SCOPED_TRACE ("run " + std::to_string (run) + " at " + std::to_string ((int) rate) + " Hz");
        processor->setRateAndBufferSizeDetails (rate, 4096);
        processor->prepareToPlay (rate, 4096);
        processor->setRoom (rooms[(size_t) run % std::size (rooms)]);

        {
            RestlessHand hand (*processor);
            auto& parameters = processor->getParameters();

            for (juce::int64 done = 0; done < (juce::int64) (secondsPerRun * rate);)
            {
                // Mostly short blocks, now and then one of up to 4096 samples.
                const auto blockSize = juce::jlimit (1, 4096, (int) std::exp2 (unit() * 12.0f));
                juce::MidiBuffer midi;

                for (int n = uniform (0, 30); n > 0; --n)
                {
                    const auto channel = uniform (1, 16);
                    const auto position = uniform (0, blockSize - 1);

                    switch (uniform (0, 9))
                    {
                        case 0:  midi.addEvent (juce::MidiMessage::controllerEvent (channel, uniform (0, 1) ? 64 : 66, uniform (0, 1) * 127), position); break;
                        case 1:  midi.addEvent (juce::MidiMessage::pitchWheel (channel, uniform (0, 16383)), position); break;
                        case 2:  if (uniform (0, 20) == 0) midi.addEvent (juce::MidiMessage::allNotesOff (channel), position); break;
                        case 3:  { const juce::uint8 junk[] = { (juce::uint8) uniform (0, 255), (juce::uint8) uniform (0, 255), (juce::uint8) uniform (0, 255) };
                                   midi.addEvent (junk, uniform (1, 3), position); break; }
                        case 4: case 5: midi.addEvent (juce::MidiMessage::noteOff (channel, uniform (0, 127)), position); break;
                        default: midi.addEvent (juce::MidiMessage::noteOn (channel, uniform (0, 127), (juce::uint8) uniform (1, 127)), position); break;
                    }
                }

                // Every block, some parameters jump, to their ends as well.
                for (int n = uniform (1, 6); n > 0; --n)
                {
                    auto* parameter = parameters[uniform (0, parameters.size() - 1)];
                    parameter->setValueNotifyingHost (uniform (0, 4) == 0 ? (float) uniform (0, 1) : unit());
                }

                // A room chosen anew, about every two seconds, fading over the storm.
                if (unit() < (float) blockSize / (float) (2.0 * rate))
                    processor->setRoom (rooms[(size_t) uniform (0, (int) std::size (rooms) - 1)]);

                buffer.setSize (2, blockSize, false, false, true);
                processor->processBlock (buffer, midi);

                for (int ch = 0; ch < 2; ++ch)
                {
                    for (int i = 0; i < blockSize; ++i)
                    {
                        const auto sample = buffer.getSample (ch, i);
                        ASSERT_TRUE (std::isfinite (sample)) << "at sample " << done + i;
                        ASSERT_TRUE (sample == 0.0f || std::abs (sample) >= FLT_MIN) << "a denormal at sample " << done + i;
                        peak = std::max (peak, std::abs (sample));
                    }
                }

                done += blockSize;
            }
        }

        // Everything let go and all notes off on every channel, pedals up: after the
        // longest release every voice is free. (A release falls by sustain / release
        // time each second, from wherever the envelope is, so the longest release is
        // the longest release time only at full sustain; a low sustain stretches it.)
        setParameter (*processor, "sustain", 1.0f);
        setParameter (*processor, "release", 8.0f);
        juce::MidiBuffer allOff;
        for (int channel = 1; channel <= 16; ++channel)
        {
            allOff.addEvent (juce::MidiMessage::controllerEvent (channel, 64, 0), 0);
            allOff.addEvent (juce::MidiMessage::controllerEvent (channel, 66, 0), 0);
            allOff.addEvent (juce::MidiMessage::allNotesOff (channel), 0);
        }

        buffer.setSize (2, 512, false, false, true);
        processor->processBlock (buffer, allOff);
        renderSilence (*processor, (int) (8.5 * rate), 512);
        EXPECT_EQ (countActiveVoices (*processor), 0);

        renderedSeconds += (long) secondsPerRun;
    }

    EXPECT_LT (peak, peakBound);
    EXPECT_GT (peak, 0.01f) << "the storms must have sounded";
    std::cout << "soak: " << renderedSeconds << " s of audio, peak " << peak << std::endl;
}
