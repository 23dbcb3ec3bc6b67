// The render path takes no heap memory: every allocation made on the thread
// that calls processBlock, while it runs, is counted, the framework's included.
#include "AllocationCounter.h"
#include "TestHelpers.h"

#include <atomic>
#include <random>
#include <thread>

using namespace testing_helpers;

namespace
{
    /** A dense, hostile passage: chords far beyond sixteen notes, both pedals,
        pitch bend, all-notes-off, SysEx, notes from the on-screen keyboard,
        every parameter moved every block and voices held and moved by hand. */
    class Passage
    {
    public:
        explicit Passage (QelvaneAudioProcessor& p, unsigned seed) : processor (p), random (seed) {}

        juce::MidiBuffer nextBlockMidi (int blockSize)
        {
            juce::MidiBuffer midi;
            const auto channel = uniform (1, 2);

            for (int n = uniform (0, 24); n > 0; --n)
                midi.addEvent (juce::MidiMessage::noteOn (channel, uniform (24, 100), (juce::uint8) uniform (1, 127)), uniform (0, blockSize - 1));
            for (int n = uniform (0, 12); n > 0; --n)
                midi.addEvent (juce::MidiMessage::noteOff (channel, uniform (24, 100)), uniform (0, blockSize - 1));

            if (uniform (0, 3) == 0) midi.addEvent (juce::MidiMessage::controllerEvent (channel, 64, uniform (0, 1) * 127), uniform (0, blockSize - 1));
            if (uniform (0, 5) == 0) midi.addEvent (juce::MidiMessage::controllerEvent (channel, 66, uniform (0, 1) * 127), uniform (0, blockSize - 1));
            if (uniform (0, 2) == 0) midi.addEvent (juce::MidiMessage::pitchWheel (channel, uniform (0, 16383)), uniform (0, blockSize - 1));
            if (uniform (0, 30) == 0) midi.addEvent (juce::MidiMessage::allNotesOff (channel), uniform (0, blockSize - 1));

            if (uniform (0, 10) == 0)
            {
                std::vector<juce::uint8> sysex ((size_t) uniform (20, 400), 0x11);
                midi.addEvent (juce::MidiMessage::createSysExMessage (sysex.data(), (int) sysex.size()), uniform (0, blockSize - 1));
            }

            return midi;
        }

        /** What the message thread does between two blocks. */
        void betweenBlocks()
        {
            for (int n = uniform (0, 3); n > 0; --n)
                processor.keyboardState.noteOn (1, uniform (36, 96), 0.9f);
            for (int n = uniform (0, 3); n > 0; --n)
                processor.keyboardState.noteOff (1, uniform (36, 96), 0.0f);

            for (auto* parameter : processor.getParameters())
                parameter->setValueNotifyingHost (std::uniform_real_distribution<float> (0.0f, 1.0f) (random));
        }

        int uniform (int low, int high) { return std::uniform_int_distribution<int> (low, high) (random); }

    private:
        QelvaneAudioProcessor& processor;
        std::mt19937 random;
    };
}

TEST (RealtimeRender, TakesNoHeapMemoryWhateverItIsGiven)
{
    for (const auto blockSize : { 1, 64, 256, 1024 })
    {
        SCOPED_TRACE (blockSize);
        auto processor = makePreparedProcessor (48000.0, blockSize);
        Passage passage (*processor, (unsigned) blockSize);

        // The view holds voices, moves them and lets them go while the audio thread renders.
        std::atomic<bool> done { false };
        std::thread view ([&]
        {
            std::mt19937 random (1);
            while (! done)
            {
                const auto voice = (int) (random() % 16);
                if (processor->grabVoice (voice))
                {
                    processor->moveGrabbedVoice (voice, -0.5f, 0.25f, 0.75f);
                    std::this_thread::yield();
                    processor->letGoOfVoice (voice);
                }
                (void) processor->getVoiceStates();
            }
        });

        juce::AudioBuffer<float> buffer (2, blockSize);
        int mostVoicesSounding = 0;
        const auto numBlocks = juce::jmax (200, 48000 / blockSize);

        for (int block = 0; block < numBlocks; ++block)
        {
            auto midi = passage.nextBlockMidi (blockSize);
            passage.betweenBlocks();

            {
                AllocationCounter::CountingScope counting;
                processor->processBlock (buffer, midi);
            }

            mostVoicesSounding = juce::jmax (mostVoicesSounding, countActiveVoices (*processor));
        }

        done = true;
        view.join();

        EXPECT_EQ (AllocationCounter::countOnThisThread(), 0);
        EXPECT_EQ (mostVoicesSounding, 16) << "the passage must make the synthesiser steal voices";
    }
}

TEST (RealtimeRender, TheCounterSeesTheFrameworksOwnAllocations)
{
    // The framework's way of choosing a voice to steal builds a list on the heap;
    // the counter must see it, or the test above proves nothing.
    auto processor = makePreparedProcessor();
    juce::MidiBuffer chord;
    for (int note = 40; note < 56; ++note)
        chord.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
    renderBlock (*processor, 64, chord);
    ASSERT_EQ (countActiveVoices (*processor), 16);

    const auto before = AllocationCounter::countOnThisThread();
    {
        AllocationCounter::CountingScope counting;
        auto* sound = processor->synth.getSound (0).get();
        (void) processor->synth.findVoiceToStealAsTheFrameworkDoes (sound, 1, 70);
    }
    EXPECT_GT (AllocationCounter::countOnThisThread(), before);
}
