/*
 * Tests the voice snapshot and the grabbing of voices. getVoiceStates returns one SpatialState per
 * voice, 16 of them. moveGrabbedVoice clamps each coordinate and ignores unknown indices.
 * grabVoice succeeds only on a sounding voice; while a voice is held, its note-off waits until
 * letGoOfVoice. The Grab fixture puts voice 0 into its sustain before each test, and the stress
 * test has a second thread grabbing voices while the first renders.
 */
#include "TestHelpers.h"

#include <atomic>
#include <random>
#include <thread>

using namespace testing_helpers;

TEST (Snapshot, ReportsSixteenQuietVoicesBeforeAnyNote)
{
    // Never prepared: the snapshot is valid before prepareToPlay.
    QelvaneAudioProcessor processor;
    const auto states = processor.getVoiceStates();
    ASSERT_EQ (states.size(), 16u);

    for (int i = 0; i < 16; ++i)
    {
        const auto& s = states[(size_t) i];
        // Each entry's voiceIndex equals its position in the snapshot.
        EXPECT_EQ (s.voiceIndex, i);
        EXPECT_FALSE (s.active);
        EXPECT_FALSE (s.grabbed);
        EXPECT_EQ (s.note, -1);
        EXPECT_EQ (s.x, 0.0f);
        EXPECT_EQ (s.y, 0.0f);
        EXPECT_EQ (s.z, 0.0f);
        EXPECT_EQ (s.level, 0.0f);
    }
}

TEST (Snapshot, AHardStopClearsActiveButKeepsTheLastLevel)
{
    auto processor = makePreparedProcessor();
    renderBlock (*processor, 2048, noteOn (60));
    const auto levelBefore = processor->getVoiceStates()[0].level;
    ASSERT_GT (levelBefore, 0.0f);

    // Channel 0 addresses every channel, and false means no tail-off, so the voice stops at once,
    // with no render call in between.
    processor->synth.allNotesOff (0, false);
    const auto state = processor->getVoiceStates()[0];
    EXPECT_FALSE (state.active);
    // The snapshot keeps the level and note from the last render, even though the voice is no
    // longer active.
    EXPECT_EQ (state.level, levelBefore);
    EXPECT_EQ (state.note, 60);
}

TEST (MoveGrabbedVoice, LimitsEachCoordinateAndIgnoresUnknownVoices)
{
    QelvaneAudioProcessor processor;
    // The voice was never grabbed; the clamp still applies: 2 becomes 1, -5 becomes -1, and 0.5 is
    // left alone.
    processor.moveGrabbedVoice (3, 2.0f, -5.0f, 0.5f);

    const auto s = processor.getVoiceStates()[3];
    EXPECT_EQ (s.x, 1.0f);
    EXPECT_EQ (s.y, -1.0f);
    EXPECT_EQ (s.z, 0.5f);

    // Indices below 0 and from 16 up must leave every voice untouched; this is checked by no voice
    // having x equal to 0.25.
    for (int index : { -1, 16, 1000 })
    {
        processor.moveGrabbedVoice (index, 0.25f, 0.25f, 0.25f);
        for (auto& other : processor.getVoiceStates())
            EXPECT_NE (other.x, 0.25f) << "index " << index;
    }
}

TEST (MoveGrabbedVoice, OnALooseVoiceLastsUntilItsNextSample)
{
    auto processor = makePreparedProcessor();
    renderBlock (*processor, 512, noteOn (60));
    // Voice 0 is sounding but not grabbed, so the next sample's orbit step overwrites this
    // position; one rendered sample is enough to show it.
    processor->moveGrabbedVoice (0, -0.3f, 0.3f, -0.3f);
    EXPECT_EQ (processor->getVoiceStates()[0].x, -0.3f);

    renderBlock (*processor, 1);
    EXPECT_NE (processor->getVoiceStates()[0].x, -0.3f);
}

//==============================================================================
class Grab : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor = makePreparedProcessor (48000.0, 256);
        // A short release, so the tests below can wait 4800 samples (0.1 s at 48 kHz) for a
        // released voice to end.
        setParameter (*processor, "release", 0.05f);
        // 24000 samples at 48 kHz is half a second.
        renderBlock (*processor, 24000, noteOn (60)); // well into the sustain
    }

    // Returns a copy taken at the time of the call, so call it again after each render.
    SynthVoice::SpatialState voice0() const { return processor->getVoiceStates()[0]; }

    std::unique_ptr<QelvaneAudioProcessor> processor;
};

TEST_F (Grab, OnlyASoundingVoiceCanBeHeld)
{
    // Voice 1 holds no note, and -1 and 16 are out of range: all three grabs are refused.
    EXPECT_FALSE (processor->grabVoice (1));
    EXPECT_FALSE (processor->grabVoice (-1));
    EXPECT_FALSE (processor->grabVoice (16));
    EXPECT_FALSE (processor->getVoiceStates()[1].grabbed);

    EXPECT_TRUE (processor->grabVoice (0));
    EXPECT_TRUE (voice0().grabbed);
}

TEST_F (Grab, AHeldVoiceStandsWhereItIsPutAndIsHeardThere)
{
    ASSERT_TRUE (processor->grabVoice (0));
    // x = -1 puts the voice hard left, so the right channel must stay exactly silent.
    processor->moveGrabbedVoice (0, -1.0f, 0.4f, 1.0f);

    const auto output = renderBlock (*processor, 2048);
    EXPECT_EQ (voice0().x, -1.0f);
    EXPECT_EQ (voice0().y, 0.4f);
    EXPECT_EQ (voice0().z, 1.0f);

    float leftPeak = 0.0f;
    for (int i = 0; i < 2048; ++i)
    {
        ASSERT_EQ (output.getSample (1, i), 0.0f);
        leftPeak = juce::jmax (leftPeak, std::abs (output.getSample (0, i)));
    }
    // A peak above 0.01 on the left shows that the held voice is still heard.
    EXPECT_GT (leftPeak, 0.01f);

    // Let go, it jumps back onto its orbit at the angle where it was held.
    processor->letGoOfVoice (0);
    // One sample lets the orbit step run again; |x| <= 0.75 shows that it has left the held
    // position at -1.
    renderBlock (*processor, 1);
    EXPECT_FALSE (voice0().grabbed);
    EXPECT_NE (voice0().x, -1.0f);
    EXPECT_LE (std::abs (voice0().x), 0.75f);
}

TEST_F (Grab, ANoteOffWhileHeldWaitsUntilTheVoiceIsLetGo)
{
    ASSERT_TRUE (processor->grabVoice (0));
    renderBlock (*processor, 256, noteOff (60));
    // 48000 samples of silence with the note-off deferred; the voice must still sit at the sustain
    // level the tests read as 0.7.
    renderSilence (*processor, 48000, 256);

    EXPECT_TRUE (voice0().active);
    EXPECT_NEAR (voice0().level, 0.7f, 1.0e-6f) << "sounds on at its sustain level";

    processor->letGoOfVoice (0);
    renderBlock (*processor, 256);
    EXPECT_LT (voice0().level, 0.7f) << "the release starts in the first render call after letting go";

    // With the fixture's release, 4800 samples are enough for the voice to end.
    renderSilence (*processor, 4800, 256);
    EXPECT_FALSE (voice0().active);
}

TEST_F (Grab, LettingGoWithoutANoteOffLeavesTheVoiceSounding)
{
    ASSERT_TRUE (processor->grabVoice (0));
    renderBlock (*processor, 256);
    processor->letGoOfVoice (0);
    renderSilence (*processor, 4800, 256);

    // Letting go alone never releases a note; the voice keeps its sustain.
    EXPECT_TRUE (voice0().active);
    EXPECT_NEAR (voice0().level, 0.7f, 1.0e-6f);
}

TEST_F (Grab, ANoteOffAndALetGoBeforeTheNextRenderReleaseOnce)
{
    ASSERT_TRUE (processor->grabVoice (0));
    // The note-off goes straight to the synthesiser, not through MIDI, with tail-off allowed.
    processor->synth.noteOff (1, 60, 0.0f, true);
    processor->letGoOfVoice (0);

    renderBlock (*processor, 256);
    // One render after both calls starts the release; the voice must then end, released once
    // rather than left hanging.
    EXPECT_LT (voice0().level, 0.7f);
    renderSilence (*processor, 4800, 256);
    EXPECT_FALSE (voice0().active);
}

TEST_F (Grab, ANewNoteOnAHeldVoiceStaysHeldAndDropsTheOldNoteOff)
{
    ASSERT_TRUE (processor->grabVoice (0));
    renderBlock (*processor, 256, noteOff (60));

    // Fill every other voice, with notes below and above, so that the next note
    // steals voice 0: the only released one, and neither the lowest nor the highest.
    juce::MidiBuffer chord;
    for (int i = 1; i < 16; ++i)
        chord.addEvent (juce::MidiMessage::noteOn (1, i < 8 ? 40 + i : 70 + i, (juce::uint8) 100), 0);
    renderBlock (*processor, 256, chord);
    // Voice 0 is the only released one, so note 50 takes it over.
    renderBlock (*processor, 256, noteOn (50));

    ASSERT_EQ (voice0().note, 50);
    EXPECT_TRUE (voice0().grabbed);

    processor->letGoOfVoice (0);
    // 9600 samples is twice the wait a release needs; the voice still sounding shows that the
    // earlier note-off was dropped.
    renderSilence (*processor, 9600, 256);
    EXPECT_TRUE (voice0().active) << "the new note is not released by the old note-off";
}

TEST_F (Grab, AVoiceReleasedBeforeTheGrabFreesItselfWhileHeld)
{
    renderBlock (*processor, 256, noteOff (60));
    ASSERT_TRUE (processor->grabVoice (0));
    // The release that began before the grab runs on while the voice is held.
    renderSilence (*processor, 9600, 256);

    EXPECT_FALSE (voice0().active);
    EXPECT_TRUE (voice0().grabbed);

    processor->letGoOfVoice (0);
    // Letting go clears grabbed even on a voice that has already ended.
    EXPECT_FALSE (voice0().grabbed);
}

//==============================================================================
TEST (GrabStress, NoVoiceIsLeftSoundingWhenGrabsRaceWithNotes)
{
    // One thread grabs and lets go of voices while the other plays notes and
    // renders, as the view and the audio device do. Once everything is let go,
    // all notes are off and the longest release has passed, nothing may sound.
    constexpr int blockSize = 32;
    // Small blocks give 4000 render calls (128000 samples, about 2.7 s) and so many chances for
    // the threads to interleave.
    auto processor = makePreparedProcessor (48000.0, blockSize);
    // A short attack and release keep voices changing state often, and let the final wait of 4800
    // samples cover the release.
    setParameter (*processor, "attack", 0.005f);
    setParameter (*processor, "release", 0.01f);

    // Set false once rendering ends, to stop the view thread's loop.
    std::atomic<bool> playing { true };

    std::thread viewThread ([&]
    {
        // Fixed seeds make each thread's sequence of choices repeatable, though not the way the
        // two threads interleave.
        std::mt19937 rng (1);
        while (playing.load())
        {
            const int index = (int) (rng() % 16);
            if (processor->grabVoice (index))
            {
                processor->moveGrabbedVoice (index, 0.1f, 0.2f, 0.3f);
                if (rng() % 2 == 0)
                    std::this_thread::yield();
                processor->letGoOfVoice (index);
            }
            // Reading the snapshot also races with rendering.
            processor->getVoiceStates();
        }
    });

    std::mt19937 rng (2);
    for (int block = 0; block < 4000; ++block)
    {
        juce::MidiBuffer midi;
        for (int e = 0; e < 4; ++e)
        {
            // Four random events per block, on notes 48 to 71, each at a random position within
            // the block.
            const int note = 48 + (int) (rng() % 24);
            const int position = (int) (rng() % blockSize);
            if (rng() % 2 == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), position);
            else
                midi.addEvent (juce::MidiMessage::noteOff (1, note), position);
        }
        renderBlock (*processor, blockSize, midi);
    }

    playing.store (false);
    viewThread.join();

    juce::MidiBuffer allOff;
    // A note-off for all 128 notes on channel 1, sent only after the view thread has stopped, so
    // nothing is still held.
    for (int note = 0; note < 128; ++note)
        allOff.addEvent (juce::MidiMessage::noteOff (1, note), 0);
    renderBlock (*processor, blockSize, allOff);
    renderSilence (*processor, 4800, blockSize);

    // No voice may be left sounding, not even one whose note-off arrived while it was held.
    EXPECT_EQ (countActiveVoices (*processor), 0);
}
