// The synthesiser steals voices without heap memory; it must still steal the
// voice the framework's own rules pick.
#include "PluginProcessor.h"
#include "space/StereoOutputStage.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
    struct AnySound final : juce::SynthesiserSound
    {
        bool appliesToNote (int) override { return true; }
        bool appliesToChannel (int) override { return true; }
    };

    /** A voice that never ends by itself: a note-off with tail-off leaves it
        sounding but released, as a voice in its release is. */
    struct LingeringVoice final : juce::SynthesiserVoice
    {
        bool canPlaySound (juce::SynthesiserSound*) override { return true; }
        void startNote (int, float, juce::SynthesiserSound*, int) override {}
        void stopNote (float, bool allowTailOff) override
        {
            if (! allowTailOff)
                clearCurrentNote();
        }
        void pitchWheelMoved (int) override {}
        void controllerMoved (int, int) override {}
        void renderNextBlock (juce::AudioBuffer<float>&, int, int) override {}
        using juce::SynthesiserVoice::renderNextBlock;
    };
}

TEST (VoiceStealing, PicksTheVoiceTheFrameworkWouldPick)
{
    std::mt19937 random (20261213);
    auto uniform = [&] (int low, int high) { return std::uniform_int_distribution<int> (low, high) (random); };

    int situations = 0, stolenReleased = 0, stolenProtected = 0;

    // The synthesiser reads the instrument's parameters; these voices ignore them.
    QelvaneAudioProcessor processor;
    StereoOutputStage stereo;

    for (int run = 0; run < 400; ++run)
    {
        QelvaneSynthesiser synth { processor.apvts, stereo };
        synth.setCurrentPlaybackSampleRate (48000.0);
        for (int i = 0; i < 16; ++i)
            synth.addVoice (new LingeringVoice());
        synth.addSound (new AnySound());

        // A random history of keys, sustain and sostenuto pedals on a few channels,
        // over a narrow range of notes so that repeated pitches are common.
        for (int step = 0; step < 80; ++step)
        {
            const auto channel = uniform (1, 3);
            const auto note = uniform (48, 72);

            switch (uniform (0, 9))
            {
                case 0:  synth.handleSustainPedal (channel, uniform (0, 1) == 1); break;
                case 1:  synth.handleSostenutoPedal (channel, uniform (0, 1) == 1); break;
                case 2: case 3: case 4: synth.noteOff (channel, note, 0.5f, true); break;
                default: synth.noteOn (channel, note, 0.8f); break;
            }

            bool allBusy = true;
            for (int i = 0; i < synth.getNumVoices(); ++i)
                allBusy = allBusy && synth.getVoice (i)->isVoiceActive();

            if (! allBusy)
                continue;

            auto* sound = synth.getSound (0).get();
            const auto newNote = uniform (40, 80);
            auto* ours = synth.findVoiceToSteal (sound, channel, newNote);
            auto* frameworks = synth.findVoiceToStealAsTheFrameworkDoes (sound, channel, newNote);

            ASSERT_NE (ours, nullptr);
            ASSERT_EQ (ours, frameworks) << "run " << run << ", step " << step << ", note " << newNote;

            ++situations;
            stolenReleased += ours->isPlayingButReleased() ? 1 : 0;
            stolenProtected += ours->isKeyDown() ? 1 : 0;
        }
    }

    // The histories reach every kind of choice, not only the easy ones.
    EXPECT_GT (situations, 5000);
    EXPECT_GT (stolenReleased, 100);
    EXPECT_GT (stolenProtected, 100);
}
