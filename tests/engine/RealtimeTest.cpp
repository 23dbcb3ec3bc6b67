// The render path takes no heap memory: every allocation made on the thread
// that calls processBlock, while it runs, is counted, the framework's included.
#include "AllocationCounter.h"
#include "TestHelpers.h"
#include "space/binaural/HrirSet.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <limits>
#include <pthread.h>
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

            // Now and then a host writes a value that is no number.
            for (auto* parameter : processor.getParameters())
                parameter->setValueNotifyingHost (uniform (0, 40) == 0 ? std::numeric_limits<float>::quiet_NaN()
                                                                       : std::uniform_real_distribution<float> (0.0f, 1.0f) (random));
        }

        int uniform (int low, int high) { return std::uniform_int_distribution<int> (low, high) (random); }

    private:
        QelvaneAudioProcessor& processor;
        std::mt19937 random;
    };
}

namespace
{
    /** A prepared processor placing its voices in a space, on an output of so many channels. */
    std::unique_ptr<QelvaneAudioProcessor> makeProcessorInSpace (Space space, int numChannels, double rate, int blockSize)
    {
        auto processor = std::make_unique<QelvaneAudioProcessor>();
        const auto layout = numChannels == 2 ? juce::AudioChannelSet::stereo()
                                             : juce::AudioChannelSet::ambisonic (numChannels == 4 ? 1 : numChannels == 9 ? 2 : 3);
        EXPECT_TRUE (processor->setBusesLayout ({ {}, { layout } }));
        processor->setSpace (space);
        processor->setRateAndBufferSizeDetails (rate, blockSize);
        processor->prepareToPlay (rate, blockSize);
        EXPECT_TRUE (processor->waitForHeadResponses());
        return processor;
    }

    /** Another set of head responses, read now, for the binaural stage to take over. */
    std::unique_ptr<HrirSet> anotherHead (double rate, int which)
    {
        const auto file = which % 2 == 0 ? HrirSet::defaultFile() : HrirSet::defaultFile().getSiblingFile ("MIT_KEMAR_normal_pinna.sofa");
        auto loaded = HrirSet::load (file, rate);
        auto* set = std::get_if<std::unique_ptr<HrirSet>> (&loaded);
        EXPECT_NE (set, nullptr) << file.getFullPathName();
        return set != nullptr ? std::move (*set) : nullptr;
    }
}

TEST (RealtimeRender, TakesNoHeapMemoryWhateverItIsGiven)
{
    // Every way of placing the voices, dry and with the room changed while
    // they play; on headphones, another set of head responses taken over
    // while the voices play, now and then.
    struct Case { const char* name; Space space; int numChannels; double rate; std::vector<int> blockSizes; bool inRooms = false; };
    const Case cases[] = {
        { "stereo",                   Space::stereo,     2,  48000.0, { 1, 64, 256, 1024 } },
        { "headphones",               Space::headphones, 2,  44100.0, { 37, 1024 } },
        { "first-order ambisonics",   Space::ambisonics, 4,  48000.0, { 7, 256 } },
        { "third-order ambisonics",   Space::ambisonics, 16, 48000.0, { 7, 256 } },
        { "stereo in rooms",          Space::stereo,     2,  48000.0, { 1, 256 }, true },
        { "headphones in rooms",      Space::headphones, 2,  48000.0, { 37, 512 }, true },
        { "ambisonics in rooms",      Space::ambisonics, 16, 44100.0, { 7, 256 }, true },
    };
    const Room rooms[] = { Room::studio, Room::hall, Room::dry, Room::hall };

    for (const auto& c : cases)
    for (const auto blockSize : c.blockSizes)
    {
        SCOPED_TRACE (juce::String (c.name) + ", blocks of " + juce::String (blockSize));
        auto processor = makeProcessorInSpace (c.space, c.numChannels, c.rate, blockSize);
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

        juce::AudioBuffer<float> buffer (c.numChannels, blockSize);
        auto& binaural = processor->getSpatialOutput().getBinauralStage();
        int mostVoicesSounding = 0, headsOffered = 0, headsTakenOver = 0;
        const auto numBlocks = juce::jmax (200, 48000 / blockSize);

        for (int block = 0; block < numBlocks; ++block)
        {
            auto midi = passage.nextBlockMidi (blockSize);
            passage.betweenBlocks();

            if (c.inRooms && block % (numBlocks / 5) == 0)
                processor->setRoom (rooms[(size_t) (block / (numBlocks / 5)) % std::size (rooms)]);

            if (c.space == Space::headphones && block % (numBlocks / 3) == numBlocks / 6)
            {
                binaural.freeRetiredSets();
                binaural.offer (anotherHead (c.rate, ++headsOffered));
            }

            const auto waiting = binaural.hasSetWaiting();
            {
                AllocationCounter::CountingScope counting;
                processor->processBlock (buffer, midi);
            }
            headsTakenOver += waiting && ! binaural.hasSetWaiting() ? 1 : 0;

            mostVoicesSounding = juce::jmax (mostVoicesSounding, countActiveVoices (*processor));
        }

        done = true;
        view.join();

        EXPECT_EQ (AllocationCounter::countOnThisThread(), 0);
        EXPECT_EQ (mostVoicesSounding, 16) << "the passage must make the synthesiser steal voices";
        // The first set is the one read for prepareToPlay.
        EXPECT_EQ (headsTakenOver, c.space == Space::headphones ? headsOffered + 1 : 0);
        EXPECT_GE (headsOffered, c.space == Space::headphones ? 3 : 0);
    }
}

TEST (RealtimeRender, AFloodOfTrackerPacketsTakesNoHeapMemoryOnTheAudioThread)
{
    // Headphones and ambisonics in a hall, the head turned by thousands of
    // packets a second, good, non-finite and malformed, while the voices play.
    struct Case { Space space; int numChannels; };
    for (const auto& c : { Case { Space::headphones, 2 }, Case { Space::ambisonics, 16 } })
    {
        SCOPED_TRACE (c.numChannels);
        auto processor = makeProcessorInSpace (c.space, c.numChannels, 48000.0, 128);
        processor->setRoom (Room::hall);

        const auto port = startHeadTracking (*processor);
        ASSERT_NE (port, 0);

        std::atomic<bool> done { false };
        std::thread tracker ([&]
        {
            juce::OSCSender sender;
            juce::DatagramSocket raw (false);
            const char garbage[] = "/ypr\0\0\0\0,fff\0\0\0\0\x42";
            sender.connect ("127.0.0.1", port);
            for (int i = 0; ! done; ++i)
            {
                sender.send (juce::OSCMessage ("/ypr", (float) (i % 360) - 180.0f, 10.0f, 0.0f));
                sender.send (juce::OSCMessage ("/quaternion", std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f, 0.0f));
                raw.write ("127.0.0.1", port, garbage, sizeof (garbage) - 1);
                if (i % 8 == 0)
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
        });

        Passage passage (*processor, 128u);
        juce::AudioBuffer<float> buffer (c.numChannels, 128);
        for (int block = 0; block < 750; ++block)
        {
            auto midi = passage.nextBlockMidi (128);
            passage.betweenBlocks();
            AllocationCounter::CountingScope counting;
            processor->processBlock (buffer, midi);
        }

        done = true;
        tracker.join();

        EXPECT_EQ (AllocationCounter::countOnThisThread(), 0);
        const auto counts = processor->getHeadTracker().getCounts();
        EXPECT_GT (counts.turned, 10u);
        EXPECT_GT (counts.refused + counts.malformed, 20u);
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

namespace
{
    /** Runs a function on a thread whose stack is a region of our own, so that
        how much of it was written can be seen afterwards. */
    void runOnOwnStack (unsigned char* stack, size_t stackSize, std::function<void()> body)
    {
        pthread_attr_t attributes;
        pthread_attr_init (&attributes);
        pthread_attr_setstack (&attributes, stack, stackSize);

        pthread_t thread;
        auto run = [] (void* function) -> void* { (*static_cast<std::function<void()>*> (function))(); return nullptr; };
        ASSERT_EQ (pthread_create (&thread, &attributes, run, &body), 0);
        pthread_join (thread, nullptr);
        pthread_attr_destroy (&attributes);
    }
}

TEST (RealtimeRender, UsesLittleOfTheAudioThreadsStack)
{
    // Hosts run plug-ins on audio threads whose stacks can be small (64 KB is
    // not rare), so a render call may use only a small part of one. Before each
    // block the free part of the stack is painted; after it, the deepest byte
    // that is no longer paint shows how far the call reached.
    constexpr size_t stackSize = 1 << 20, margin = 4096;
    constexpr unsigned char paint = 0xa5;
    std::unique_ptr<unsigned char, decltype (&std::free)> stack (static_cast<unsigned char*> (std::aligned_alloc (4096, stackSize)),
                                                               &std::free);

    struct Case { const char* name; Space space; int numChannels; Room room; };
    for (const auto& c : { Case { "stereo", Space::stereo, 2, Room::dry }, Case { "headphones", Space::headphones, 2, Room::dry },
                           Case { "third-order ambisonics", Space::ambisonics, 16, Room::dry },
                           Case { "stereo in a hall", Space::stereo, 2, Room::hall },
                           Case { "headphones in a hall", Space::headphones, 2, Room::hall },
                           Case { "third-order ambisonics in a hall", Space::ambisonics, 16, Room::hall } })
    {
        SCOPED_TRACE (c.name);
        auto processor = makeProcessorInSpace (c.space, c.numChannels, 48000.0, 512);
        processor->setRoom (c.room);
        Passage passage (*processor, 3);
        juce::AudioBuffer<float> buffer (c.numChannels, 512);
        std::ptrdiff_t deepest = 0;
        int mostVoicesSounding = 0;

        runOnOwnStack (stack.get(), stackSize, [&]
        {
            for (int block = 0; block < 400; ++block)
            {
                auto midi = passage.nextBlockMidi (512);
                passage.betweenBlocks();

                // Everything more than a margin below this frame is free.
                volatile unsigned char here = 0;
                const auto frame = (std::ptrdiff_t) (reinterpret_cast<std::uintptr_t> (&here)
                                                     - reinterpret_cast<std::uintptr_t> (stack.get()));
                const auto freeEnd = frame - (std::ptrdiff_t) margin;
                std::memset (stack.get(), paint, (size_t) freeEnd);

                processor->processBlock (buffer, midi);

                std::ptrdiff_t lowest = 0;
                while (lowest < freeEnd && stack.get()[lowest] == paint)
                    ++lowest;

                deepest = std::max (deepest, frame - lowest);
                mostVoicesSounding = juce::jmax (mostVoicesSounding, countActiveVoices (*processor));
            }
        });

        EXPECT_EQ (mostVoicesSounding, 16);
        EXPECT_LT (deepest, 16 * 1024) << "a render call reached " << deepest << " bytes down the stack";
    }
}
