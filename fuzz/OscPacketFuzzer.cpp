// Any UDP packet a tracker's port may receive, sent for real over the
// loopback address to a running processor that listens for head tracking:
// the framework's OSC reader and what the tracker makes of it. After each,
// the head handed to the audio thread is a unit quaternion and a note in
// first-order ambisonics renders finite.
#include "FuzzHelpers.h"

namespace
{
    struct Listening
    {
        Listening()
        {
            static auto* juce = new juce::ScopedJuceInitialiser_GUI();
            juce::ignoreUnused (juce);

            processor = new QelvaneAudioProcessor();
            FuzzHelpers::require (processor->setBusesLayout ({ {}, { juce::AudioChannelSet::ambisonic (1) } }), "an ambisonic output");
            processor->setSpace (Space::ambisonics);
            for (int attempt = 0; attempt < 100 && ! processor->isHeadTracking(); ++attempt)
            {
                port = 20000 + juce::Random::getSystemRandom().nextInt (40000);
                processor->setHeadTracking ({ port, false });
            }
            FuzzHelpers::require (processor->isHeadTracking(), "a port to listen on");
            processor->setRateAndBufferSizeDetails (48000.0, 64);
            processor->prepareToPlay (48000.0, 64);
        }

        // Lives until the process ends, as FuzzHelpers' processor does.
        QelvaneAudioProcessor* processor = nullptr;
        juce::DatagramSocket sender { false };
        int port = 0;
    };
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static auto* listening = new Listening();
    auto& processor = *listening->processor;

    // The framework's reader skips packets under four bytes; a datagram holds at most 65507.
    if (size >= 4 && size <= 65507)
    {
        const auto before = processor.getHeadTracker().getCounts().packets;
        FuzzHelpers::require (listening->sender.write ("127.0.0.1", listening->port, data, (int) size) == (int) size, "the packet sent");

        const auto start = juce::Time::getMillisecondCounter();
        while (processor.getHeadTracker().getCounts().packets == before)
        {
            FuzzHelpers::require (juce::Time::getMillisecondCounter() - start < 5000, "the packet read within five seconds");
            juce::Thread::yield();
        }
    }

    const auto head = processor.getSpatialOutput().getHeadOrientation();
    const auto length = head.w * head.w + head.x * head.x + head.y * head.y + head.z * head.z;
    FuzzHelpers::require (std::abs (length - 1.0) < 1.0e-6, "the head handed over is a unit quaternion");

    juce::AudioBuffer<float> buffer (4, 64);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    processor.processBlock (buffer, midi);
    FuzzHelpers::requireFinite (buffer);
    midi.clear();
    midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);
    processor.processBlock (buffer, midi);
    return 0;
}
