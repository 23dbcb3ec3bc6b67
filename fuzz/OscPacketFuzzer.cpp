// Any datagram a head tracker's port may receive, handed to the tracker of a
// running processor as if it had arrived: the packet reader and what the
// tracker makes of the messages. After each, the head handed to the audio
// thread is a unit quaternion and a note in first-order ambisonics renders
// finite. (Real packets over the loopback are the unit tests'.)
#include "FuzzHelpers.h"

namespace
{
    QelvaneAudioProcessor& trackedProcessor()
    {
        static auto* juce = new juce::ScopedJuceInitialiser_GUI();
        juce::ignoreUnused (juce);

        // Lives until the process ends, as FuzzHelpers' processor does.
        static auto* processor = []
        {
            auto* p = new QelvaneAudioProcessor();
            FuzzHelpers::require (p->setBusesLayout ({ {}, { juce::AudioChannelSet::ambisonic (1) } }), "an ambisonic output");
            p->setSpace (Space::ambisonics);
            p->setRateAndBufferSizeDetails (48000.0, 64);
            p->prepareToPlay (48000.0, 64);
            return p;
        }();
        return *processor;
    }

    HeadTracker& tracker()
    {
        static auto* t = new HeadTracker ([] (const HeadOrientation& head)
        {
            const auto length = head.w * head.w + head.x * head.x + head.y * head.y + head.z * head.z;
            FuzzHelpers::require (std::abs (length - 1.0) < 1.0e-6, "the head handed over is a unit quaternion");
            trackedProcessor().getSpatialOutput().setHeadOrientation (head);
        });
        return *t;
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& processor = trackedProcessor();
    tracker().handlePacket (data, size);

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
