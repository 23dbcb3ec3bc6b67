// The standalone app reaches an ambisonic output through the framework's own
// device manager and player: its audio settings let a user make up to sixteen
// outputs active, and the player then asks the processor for a layout named
// by the count alone, which the standalone takes as room for ambisonics.
#include "app/AudioSettingsPanel.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

using namespace testing_helpers;

namespace
{
    // The one rate and block size the test card offers; the reference processor is prepared with
    // the same pair.
    constexpr double deviceRate = 48000.0;
    constexpr int deviceBlock = 256;

    /** A sound card with many outputs that plays when the test asks it to. */
    class ManyOutputsDevice final : public juce::AudioIODevice
    {
    public:
        // A device with no audio thread of its own: play() drives the callback synchronously, so
        // the test decides when each block is processed.
        explicit ManyOutputsDevice (int outputs) : AudioIODevice ("Many outputs", "Test"), numOutputs (outputs) {}
        ~ManyOutputsDevice() override { close(); }

        juce::StringArray getOutputChannelNames() override
        {
            juce::StringArray names;
            for (int i = 1; i <= numOutputs; ++i)
                names.add ("Out " + juce::String (i));
            return names;
        }

        juce::StringArray getInputChannelNames() override       { return {}; }
        juce::Array<double> getAvailableSampleRates() override  { return { deviceRate }; }
        juce::Array<int> getAvailableBufferSizes() override     { return { deviceBlock }; }
        int getDefaultBufferSize() override                     { return deviceBlock; }

        // Keeps the requested outputs but clears every bit from numOutputs up to 256, so no
        // channel beyond the card counts as active; on 18 outputs a request for bits 0 to 19
        // leaves 0 to 17.
        juce::String open (const juce::BigInteger&, const juce::BigInteger& outputs, double, int) override
        {
            activeOutputs = outputs;
            activeOutputs.setRange (numOutputs, 256, false);
            isOpened = true;
            return {};
        }

        void close() override             { stop(); isOpened = false; }
        bool isOpen() override            { return isOpened; }
        bool isPlaying() override         { return callback != nullptr; }
        juce::String getLastError() override { return {}; }

        // The callback is told the device is about to start before it is stored, and a start while
        // one is already playing is ignored.
        void start (juce::AudioIODeviceCallback* newCallback) override
        {
            if (newCallback != nullptr && callback == nullptr)
            {
                newCallback->audioDeviceAboutToStart (this);
                callback = newCallback;
            }
        }

        void stop() override
        {
            // The callback is cleared before it is told it stopped, so a stop reached again from
            // that notice finds nothing to stop.
            if (auto* old = std::exchange (callback, nullptr))
                old->audioDeviceStopped();
        }

        int getCurrentBufferSizeSamples() override          { return deviceBlock; }
        double getCurrentSampleRate() override              { return deviceRate; }
        int getCurrentBitDepth() override                   { return 32; }
        juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
        juce::BigInteger getActiveInputChannels() const override  { return {}; }
        int getOutputLatencyInSamples() override            { return 0; }
        int getInputLatencyInSamples() override             { return 0; }

        /** One block through the device's callback, into its active outputs. */
        juce::AudioBuffer<float> play()
        {
            // One channel for each active output, packed together: nine active outputs give a
            // buffer of nine channels; no inputs are passed.
            juce::AudioBuffer<float> out (activeOutputs.countNumberOfSetBits(), deviceBlock);
            out.clear();
            if (callback != nullptr)
                callback->audioDeviceIOCallbackWithContext (nullptr, 0, out.getArrayOfWritePointers(),
                                                            out.getNumChannels(), deviceBlock, {});
            return out;
        }

    private:
        const int numOutputs;
        juce::BigInteger activeOutputs;
        bool isOpened = false;
        juce::AudioIODeviceCallback* callback = nullptr;
    };

    // A device type offering one device; each createDevice call makes a new device with the same
    // number of outputs.
    class ManyOutputsType final : public juce::AudioIODeviceType
    {
    public:
        explicit ManyOutputsType (int outputs) : AudioIODeviceType ("Test"), numOutputs (outputs) {}

        void scanForDevices() override {}
        juce::StringArray getDeviceNames (bool) const override          { return { "Many outputs" }; }
        int getDefaultDeviceIndex (bool) const override                 { return 0; }
        int getIndexOfDevice (juce::AudioIODevice*, bool) const override { return 0; }
        bool hasSeparateInputsAndOutputs() const override               { return false; }

        juce::AudioIODevice* createDevice (const juce::String&, const juce::String&) override
        {
            return new ManyOutputsDevice (numOutputs);
        }

    private:
        const int numOutputs;
    };

    /** A device manager on the test's card, opened as the app opens it: two outputs. */
    struct TestCard
    {
        // Opens with no inputs and two outputs, no saved state, and falls back to the default
        // device, which is the test card.
        explicit TestCard (int outputs)
        {
            manager.addAudioDeviceType (std::make_unique<ManyOutputsType> (outputs));
            manager.initialise (0, 2, nullptr, true);
        }

        // The manager knows only the test type, so its current device is always a
        // ManyOutputsDevice.
        ManyOutputsDevice& device() { return *dynamic_cast<ManyOutputsDevice*> (manager.getCurrentAudioDevice()); }
        int numActiveOutputs() { return device().getActiveOutputChannels().countNumberOfSetBits(); }

        // Replaces the default choice with exactly the first numOutputs outputs;
        // setAudioDeviceSetup returns an error text, empty on success.
        void makeActive (int numOutputs)
        {
            auto setup = manager.getAudioDeviceSetup();
            setup.useDefaultOutputChannels = false;
            setup.outputChannels.clear();
            setup.outputChannels.setRange (0, numOutputs, true);
            ASSERT_TRUE (manager.setAudioDeviceSetup (setup, true).isEmpty());
            ASSERT_EQ (numActiveOutputs(), numOutputs);
        }

        juce::AudioDeviceManager manager;
    };

    // Depth-first search of the panel's components for a list box whose model has numRows rows,
    // which is how the list of the card's outputs is told apart from other lists.
    juce::ListBox* findOutputList (juce::Component& parent, int numRows)
    {
        for (auto* child : parent.getChildren())
        {
            if (auto* list = dynamic_cast<juce::ListBox*> (child); list != nullptr && list->getModel() != nullptr
                                                                   && list->getModel()->getNumRows() == numRows)
                return list;

            if (auto* found = findOutputList (*child, numRows))
                return found;
        }

        return nullptr;
    }

    // A processor created after setTypeOfNextNewPlugin sees the standalone wrapper type; the type
    // is reset so processors made later in the test are plain plug-ins.
    std::unique_ptr<QelvaneAudioProcessor> makeStandaloneProcessor()
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
        auto processor = std::make_unique<QelvaneAudioProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        return processor;
    }
}

TEST (StandaloneOutputs, TheAudioSettingsMakeUpToSixteenOutputsActive)
{
    // Eighteen outputs, more than the sixteen the settings allow at once.
    TestCard card (18);
    ASSERT_EQ (card.numActiveOutputs(), 2);

    AudioSettingsPanel panel (card.manager);
    auto* outputs = findOutputList (panel, 18);
    ASSERT_NE (outputs, nullptr) << "no list of the card's eighteen outputs";

    // Ticking the outputs one after another, as a user clicks them.
    for (int row = 2; row < 16; ++row)
        outputs->getModel()->returnKeyPressed (row);
    EXPECT_EQ (card.numActiveOutputs(), 16);

    // A seventeenth takes the place of another: ambisonics needs no more.
    outputs->getModel()->returnKeyPressed (16);
    EXPECT_EQ (card.numActiveOutputs(), 16);
}

TEST (StandaloneOutputs, TheAppsPlayerGetsAmbisonicsOnFourNineOrSixteenOutputsAndStereoElsewhere)
{
    struct Case
    {
        int outputs;
        // The space chosen in the app, which may ask for more outputs than are active.
        Space space;
        juce::AudioChannelSet expectedAs;  // what a plug-in host would ask for to hear the same
    };
    // Ambisonic orders 1, 2 and 3 need (order + 1)² channels: 4, 9 and 16; 3 matches no order.
    const Case cases[] = {
        { 4,  Space::ambisonics, juce::AudioChannelSet::ambisonic (1) },
        { 9,  Space::ambisonics, juce::AudioChannelSet::ambisonic (2) },
        { 16, Space::ambisonics, juce::AudioChannelSet::ambisonic (3) },
        { 16, Space::stereo,     juce::AudioChannelSet::stereo() },
        { 3,  Space::ambisonics, juce::AudioChannelSet::stereo() },  // no ambisonic count: stereo on the first two
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.outputs) + " outputs, space " + juce::String ((int) c.space));

        TestCard card (16);
        card.makeActive (c.outputs);

        // Both processors are seeded with 3 so their noise matches and the comparison below can
        // demand equal samples.
        auto processor = makeStandaloneProcessor();
        processor->seedNoise (3);
        juce::AudioProcessorPlayer player;
        player.setProcessor (processor.get());
        // From here each call to play() runs the player, and through it the standalone processor.
        card.manager.addAudioCallback (&player);

        // The space is chosen while the app plays, and the user is told only
        // when the outputs cannot carry it.
        processor->setSpace (c.space);
        EXPECT_TRUE (processor->waitForHeadResponses());
        const auto told = processor->takeNotice();
        // A notice is expected only when ambisonics is chosen but the outputs give fewer than four
        // channels.
        EXPECT_EQ (told.contains ("Ambisonics needs an output"), c.space == Space::ambisonics && c.expectedAs.size() < 4) << told;

        // The reference is a plug-in processor with its output bus set explicitly to what a host
        // would ask for.
        auto expected = makePreparedProcessor (deviceRate, deviceBlock);
        ASSERT_TRUE (expected->setBusesLayout ({ {}, { c.expectedAs } }));
        expected->setSpace (c.space);
        expected->prepareToPlay (deviceRate, deviceBlock);
        EXPECT_TRUE (expected->waitForHeadResponses());
        expected->seedNoise (3);

        // The standalone's note comes through its keyboard state, the reference's as an event at
        // sample 0 of the first block; both are expected to sound the same.
        processor->keyboardState.noteOn (1, 57, 0.8f);
        juce::MidiBuffer noteOn;
        noteOn.addEvent (juce::MidiMessage::noteOn (1, 57, 0.8f), 0);

        double heardEnergy = 0.0;
        for (int b = 0; b < 20; ++b)
        {
            const auto heard = card.device().play();
            const auto reference = renderBlock (*expected, deviceBlock, b == 0 ? noteOn : juce::MidiBuffer(),
                                                c.expectedAs.size());
            ASSERT_EQ (heard.getNumChannels(), c.outputs);

            for (int channel = 0; channel < c.outputs; ++channel)
                for (int i = 0; i < deviceBlock; ++i)
                {
                    // Outputs beyond the reference's channels must be silent: with three outputs
                    // in stereo, channel 2 is all zeros.
                    const auto want = channel < reference.getNumChannels() ? reference.getSample (channel, i) : 0.0f;
                    ASSERT_EQ (heard.getSample (channel, i), want) << "channel " << channel << ", block " << b;
                    heardEnergy += (double) want * want;
                }
        }
        // Guards the sample-by-sample comparison: two silent renders would match too.
        EXPECT_GT (heardEnergy, 1.0);

        // The player is destroyed before the card at the end of each pass, so it is removed from
        // the manager first.
        card.manager.removeAudioCallback (&player);
        player.setProcessor (nullptr);
    }
}

TEST (StandaloneOutputs, OnlyTheStandaloneTakesCountedChannelsForAmbisonics)
{
    // A layout named by its channel count alone, as the framework's player asks for it.
    const auto counted = [] (const QelvaneAudioProcessor& processor, int n)
    {
        return processor.isBusesLayoutSupported ({ {}, { juce::AudioChannelSet::canonicalChannelSet (n) } });
    };

    auto standalone = makeStandaloneProcessor();
    QelvaneAudioProcessor plugin;

    for (const int n : { 4, 9, 16 })
    {
        EXPECT_TRUE (counted (*standalone, n)) << n;
        EXPECT_FALSE (counted (plugin, n)) << n << ": a host's quadraphonic or discrete bus is no ambisonic one";
    }

    // Counts that are no ambisonic channel count are refused even by the standalone; 17 is also
    // more than the sixteen outputs allowed.
    for (const int n : { 3, 5, 6, 8, 17 })
        EXPECT_FALSE (counted (*standalone, n)) << n;
}
