// The VST3 plug-in as a host sees it, loaded through the framework's own VST3 hosting.
#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

#include "TrackerPacket.h"

namespace
{
    /** The bundle built beside this test, or the one QELVANE_VST3_BUNDLE names (an installed one, say). */
    juce::String bundle()
    {
        // The environment variable, when set, wins over the path fixed at build time.
        if (const auto* chosen = std::getenv ("QELVANE_VST3_BUNDLE"))
            return chosen;
        return QELVANE_VST3_BUNDLE;
    }

    const char* const parameterNames[] = {
        "Waveform", "Oscillator 2 Waveform", "Oscillator Mix", "Oscillator 2 Detune", "Noise Level",
        "Attack", "Decay", "Sustain", "Release", "Cutoff", "Resonance", "Filter Envelope", "Drive",
        "Orbit Spread", "Orbit Depth", "Orbit Motion", "Output"
    };

    class Vst3Host : public ::testing::Test
    {
    protected:
        // Returns null unless the bundle yields exactly one description. The instance runs at 48
        // kHz with blocks of up to 512 samples.
        std::unique_ptr<juce::AudioPluginInstance> load()
        {
            juce::OwnedArray<juce::PluginDescription> descriptions;
            format.findAllTypesForFile (descriptions, bundle());
            if (descriptions.size() != 1)
                return {};

            juce::String error;
            auto instance = format.createInstanceFromDescription (*descriptions[0], 48000.0, 512, error);
            // Prints any error text; instance may still be null, and callers assert on it.
            EXPECT_TRUE (error.isEmpty()) << error;
            return instance;
        }

        // Compares each name, cut to 100 characters, and returns the first match or nullptr.
        static juce::AudioProcessorParameter* find (juce::AudioPluginInstance& instance, const char* name)
        {
            for (auto* parameter : instance.getParameters())
                if (parameter->getName (100) == name)
                    return parameter;
            return nullptr;
        }

        // The buffer starts cleared, so it holds only what the plug-in writes. midi is taken by
        // value, so the caller's events are left as they were. The magnitude covers both channels.
        static float peakOfNextBlock (juce::AudioPluginInstance& instance, juce::MidiBuffer midi)
        {
            juce::AudioBuffer<float> buffer (2, 512);
            buffer.clear();
            instance.processBlock (buffer, midi);
            return buffer.getMagnitude (0, 512);
        }

        // One format object per test, used both to scan the bundle and to create instances.
        juce::VST3PluginFormat format;
    };
}

TEST_F (Vst3Host, FindsOneInstrument)
{
    juce::OwnedArray<juce::PluginDescription> descriptions;
    format.findAllTypesForFile (descriptions, bundle());
    ASSERT_EQ (descriptions.size(), 1);
    EXPECT_EQ (descriptions[0]->name, "qelvane");
    EXPECT_EQ (descriptions[0]->version, "0.4.1");
    EXPECT_TRUE (descriptions[0]->isInstrument);
    EXPECT_EQ (descriptions[0]->numInputChannels, 0);
    EXPECT_EQ (descriptions[0]->numOutputChannels, 2);
}

TEST_F (Vst3Host, ListsTheSeventeenParametersInLayoutOrder)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);

    // The wrapper adds its own after ours: bypass, and the MIDI controllers that
    // VST3 carries as parameters (pitch bend and the pedals reach the synth that way).
    const auto& parameters = instance->getParameters();
    // At least 17, because the wrapper appends its own parameters after the plug-in's.
    ASSERT_GE (parameters.size(), 17);
    for (int i = 0; i < 17; ++i)
    {
        EXPECT_EQ (parameters[i]->getName (100), parameterNames[i]) << i;
    }
}

TEST_F (Vst3Host, RestoresAStateFromAnotherInstance)
{
    auto source = load();
    ASSERT_NE (source, nullptr);
    auto* cutoff = find (*source, "Cutoff");
    auto* waveform = find (*source, "Waveform");
    ASSERT_NE (cutoff, nullptr);
    ASSERT_NE (waveform, nullptr);
    // Normalised values in the range 0 to 1.
    cutoff->setValueNotifyingHost (0.5f);
    waveform->setValueNotifyingHost (1.0f);

    juce::MemoryBlock state;
    source->getStateInformation (state);

    auto target = load();
    ASSERT_NE (target, nullptr);
    target->setStateInformation (state.getData(), (int) state.getSize());
    // Compares the restored values as their displayed text, up to 20 characters.
    EXPECT_EQ (find (*target, "Cutoff")->getText (find (*target, "Cutoff")->getValue(), 20), "1288");
    EXPECT_EQ (find (*target, "Waveform")->getText (find (*target, "Waveform")->getValue(), 20), "Sine");
}

TEST_F (Vst3Host, IsSilentWithoutNotesAndPlaysANote)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    // No inputs and two outputs, set before prepareToPlay.
    instance->setPlayConfigDetails (0, 2, 48000.0, 512);
    instance->prepareToPlay (48000.0, 512);

    // With no notes, every sample must be exactly zero.
    EXPECT_EQ (peakOfNextBlock (*instance, {}), 0.0f);

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    // The note block plus 20 more: 21 × 512 = 10752 samples, about 224 ms.
    float peak = peakOfNextBlock (*instance, midi);
    for (int block = 0; block < 20; ++block)
        peak = juce::jmax (peak, peakOfNextBlock (*instance, {}));

    // The note must sound, but never reach full scale.
    EXPECT_GT (peak, 0.01f);
    EXPECT_LT (peak, 1.0f);
    instance->releaseResources();
}

TEST_F (Vst3Host, ANaNWrittenIntoAnyParameterNeverReachesTheSound)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    instance->setPlayConfigDetails (0, 2, 48000.0, 512);
    instance->prepareToPlay (48000.0, 512);

    // Returns false at the first non-finite sample without touching peak; otherwise raises peak to
    // this block's magnitude over both channels.
    auto nextBlockIsFinite = [&instance] (juce::MidiBuffer midi, float& peak)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        buffer.clear();
        instance->processBlock (buffer, midi);

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < 512; ++i)
                if (! std::isfinite (buffer.getSample (channel, i)))
                    return false;

        peak = juce::jmax (peak, buffer.getMagnitude (0, 512));
        return true;
    };

    juce::MidiBuffer chord;
    chord.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    chord.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100), 0);
    float peak = 0.0f;
    ASSERT_TRUE (nextBlockIsFinite (chord, peak));

    // The first 17 parameters are the plug-in's own; the wrapper's come after them.
    for (int i = 0; i < 17; ++i)
    {
        auto* parameter = instance->getParameters()[i];
        SCOPED_TRACE (parameter->getName (100));
        // The normalised value to put back once the NaN has had its four blocks.
        const auto before = parameter->getValue();

        // setValue writes the value directly, without notifying a host.
        parameter->setValue (std::numeric_limits<float>::quiet_NaN());
        for (int block = 0; block < 4; ++block)
            ASSERT_TRUE (nextBlockIsFinite ({}, peak));

        parameter->setValue (before);
        ASSERT_TRUE (nextBlockIsFinite ({}, peak));

        // All Sound Off and a new note: it sounds.
        juce::MidiBuffer again;
        again.addEvent (juce::MidiMessage::allSoundOff (1), 0);
        // The note is at sample 1, so it comes after All Sound Off at sample 0.
        again.addEvent (juce::MidiMessage::noteOn (1, 67, (juce::uint8) 100), 1);
        // Reset so the peak checked below comes only from the new note.
        peak = 0.0f;
        for (int block = 0; block < 6; ++block)
            ASSERT_TRUE (nextBlockIsFinite (block == 0 ? again : juce::MidiBuffer(), peak));

        EXPECT_GT (peak, 0.001f);
    }

    instance->releaseResources();
}

TEST_F (Vst3Host, TakesAThirdOrderAmbisonicOutputAndFillsItsSixteenChannels)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    // Third order has (3 + 1)² = 16 channels, and there is no input bus.
    ASSERT_TRUE (instance->setBusesLayout ({ {}, { juce::AudioChannelSet::ambisonic (3) } }));
    EXPECT_EQ (instance->getMainBusNumOutputChannels(), 16);
    instance->prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> buffer (16, 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    std::array<double, 16> energy {};
    for (int block = 0; block < 20; ++block)
    {
        buffer.clear();
        instance->processBlock (buffer, midi);
        // Cleared so the note-on goes only to the first block.
        midi.clear();

        // SN3D: no channel is ever louder than W.
        for (int i = 0; i < 512; ++i)
            for (int channel = 1; channel < 16; ++channel)
                ASSERT_LE (std::abs (buffer.getSample (channel, i)), std::abs (buffer.getSample (0, i)) + 1.0e-6f);

        for (int channel = 0; channel < 16; ++channel)
            energy[(size_t) channel] += std::pow (buffer.getRMSLevel (channel, 0, 512), 2.0);
    }

    // Orbiting voices reach every order.
    for (int channel = 0; channel < 16; ++channel)
        EXPECT_GT (energy[(size_t) channel], 1.0e-9) << "channel " << channel;
    instance->releaseResources();
}

namespace
{
    /** A VST3 host's state of the plug-in with head tracking switched on at a port:
        the plug-in's own state is the component's, inside the host's wrapper. */
    juce::MemoryBlock withHeadTracking (const juce::MemoryBlock& hostState, int port)
    {
        // The wrapper's state is XML whose IComponent child holds the component's own state as
        // base-64 text.
        auto wrapper = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
        auto* component = wrapper != nullptr ? wrapper->getChildByName ("IComponent") : nullptr;
        juce::MemoryBlock inner;
        // Any step that fails gives an empty block, which the caller asserts against.
        if (component == nullptr || ! inner.fromBase64Encoding (component->getAllSubText()))
            return {};

        auto state = juce::AudioProcessor::getXmlFromBinary (inner.getData(), (int) inner.getSize());
        if (state == nullptr)
            return {};
        state->setAttribute ("headTracking", port);

        juce::MemoryBlock changed, result;
        juce::AudioProcessor::copyXmlToBinary (*state, changed);
        // Replaces the old base-64 text with the changed state, then re-encodes the whole wrapper.
        component->deleteAllTextElements();
        component->addTextElement (changed.toBase64Encoding());
        juce::AudioProcessor::copyXmlToBinary (*wrapper, result);
        return result;
    }

}

TEST_F (Vst3Host, AHeadTrackersPacketsTurnTheSoundField)
{
    // Two instances on first-order ambisonics play the same note, one tracking
    // a head on a port; a packet turns that head 90 degrees left, and its field
    // becomes the other's turned: X' = Y, Y' = -X, W and Z as they were.
    auto tracked = load(), untracked = load();
    ASSERT_NE (tracked, nullptr);
    ASSERT_NE (untracked, nullptr);
    const auto port = tracker_packet::freePort();
    ASSERT_NE (port, 0);

    // Both instances get first-order output (4 channels) and noise at 0 before the state is taken,
    // so the tracked one inherits both through that state.
    for (auto* instance : { tracked.get(), untracked.get() })
    {
        ASSERT_TRUE (instance->setBusesLayout ({ {}, { juce::AudioChannelSet::ambisonic (1) } }));
        find (*instance, "Noise Level")->setValueNotifyingHost (0.0f);
    }

    juce::MemoryBlock state;
    // Taken from the untracked instance, so the two differ only in headTracking.
    untracked->getStateInformation (state);
    const auto trackingState = withHeadTracking (state, port);
    ASSERT_GT (trackingState.getSize(), 0u);
    tracked->setStateInformation (trackingState.getData(), (int) trackingState.getSize());

    juce::AudioBuffer<float> a (4, 512), b (4, 512);
    auto renderBoth = [&] (bool withNote)
    {
        juce::MidiBuffer midi;
        if (withNote)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        a.clear();
        b.clear();
        // processBlock takes its MIDI by reference and may change it, so each instance gets its
        // own copy of the same events.
        juce::MidiBuffer copy (midi);
        tracked->processBlock (a, midi);
        untracked->processBlock (b, copy);
    };

    for (auto* instance : { tracked.get(), untracked.get() })
        instance->prepareToPlay (48000.0, 512);
    renderBoth (true);
    for (int block = 0; block < 10; ++block)
        renderBoth (false);
    // After one note block and 10 more, the last blocks must match sample for sample.
    for (int channel = 0; channel < 4; ++channel)
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (a.getSample (channel, i), b.getSample (channel, i)) << "straight, the two sound the same";

    ASSERT_TRUE (tracker_packet::sendYpr (port, 90.0f, 0.0f, 0.0f));
    // Leaves 200 ms for the packet to arrive before the next blocks.
    juce::Thread::sleep (200);
    for (int block = 0; block < 10; ++block)
        renderBoth (false);

    // The untracked W peak scales the tolerances below.
    const auto peak = b.getMagnitude (0, 0, 512);
    ASSERT_GT (peak, 0.001f);
    for (int i = 0; i < 512; ++i)
    {
        // In ACN order, channel 0 is W, 1 is Y, 2 is Z and 3 is X. W and Z must stay within 1e-5
        // of the peak, while the rotated X and Y get 1e-4.
        EXPECT_NEAR (a.getSample (0, i), b.getSample (0, i), 1.0e-5f * peak);
        EXPECT_NEAR (a.getSample (2, i), b.getSample (2, i), 1.0e-5f * peak);
        EXPECT_NEAR (a.getSample (3, i), b.getSample (1, i), 1.0e-4f * peak);
        EXPECT_NEAR (a.getSample (1, i), -b.getSample (3, i), 1.0e-4f * peak);
    }

    for (auto* instance : { tracked.get(), untracked.get() })
        instance->releaseResources();
}
