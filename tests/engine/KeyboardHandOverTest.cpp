/*
 * Tests how notes pass between the on-screen keyboard state and the audio thread. Notes played on
 * the juce::MidiKeyboardState are queued and handed over by takeKeyboardNotes into a caller's
 * array, at most KeyboardHandOver::capacity at a time. Notes from MIDI input go the other way:
 * noteMidiInput records them and showMidiInputNotes lights them on the state without queuing them
 * to be played.
 */
#include "engine/KeyboardHandOver.h"

#include <gtest/gtest.h>

namespace
{
    struct HandOverFixture : ::testing::Test
    {
        juce::MidiKeyboardState state;
        KeyboardHandOver handOver { state };
        // Sized to the capacity, so a take can never write past its end.
        std::array<QelvaneSynthesiser::TimedMessage, KeyboardHandOver::capacity> taken;

        // Returns how many messages were written to taken, for a block of numSamples; 512 by
        // default.
        int take (int numSamples = 512) { return handOver.takeKeyboardNotes (taken.data(), numSamples); }
    };
}

TEST_F (HandOverFixture, KeyboardNotesReachTheNextBlockOnceAndInOrder)
{
    state.noteOn (1, 60, 1.0f);
    state.noteOn (1, 64, 0.5f);
    state.noteOff (1, 60, 0.0f);

    ASSERT_EQ (take(), 3);
    EXPECT_TRUE (taken[0].message.isNoteOn());
    EXPECT_EQ (taken[0].message.getNoteNumber(), 60);
    // A velocity of 0.5 becomes the MIDI byte 64: 0.5 × 127 = 63.5, rounded up.
    EXPECT_EQ (taken[1].message.getVelocity(), 64);
    EXPECT_TRUE (taken[2].message.isNoteOff());
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (juce::isPositiveAndBelow (taken[(size_t) i].samplePosition, 512));

    // A second take must find the queue empty.
    EXPECT_EQ (take(), 0) << "each note is played once";
}

TEST_F (HandOverFixture, AFullQueueDropsTheSurplusAndNeverOverruns)
{
    // Forty more notes than the queue can hold.
    for (int i = 0; i < KeyboardHandOver::capacity + 40; ++i)
        state.noteOn (1, i % 128, 1.0f);

    EXPECT_EQ (take (1), KeyboardHandOver::capacity);
    // In a one-sample block, position 0 is the only possible one.
    EXPECT_EQ (taken[0].samplePosition, 0) << "a one-sample block puts them all at its start";
    // The surplus was dropped, not kept for the next block.
    EXPECT_EQ (take(), 0);
}

TEST_F (HandOverFixture, MidiInputNotesLightTheKeysWithoutBeingPlayedAgain)
{
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    midi.addEvent (juce::MidiMessage::noteOn (2, 72, (juce::uint8) 100), 3);
    // MIDI treats a note-on with velocity 0 as a note-off, so key 62 must stay unlit.
    midi.addEvent (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 0), 5); // velocity 0: a note-off
    handOver.noteMidiInput (midi);
    handOver.showMidiInputNotes();

    EXPECT_TRUE (state.isNoteOn (1, 60));
    EXPECT_TRUE (state.isNoteOn (2, 72));
    EXPECT_FALSE (state.isNoteOn (1, 62));
    EXPECT_EQ (take(), 0) << "shown, not queued for the synthesiser";

    juce::MidiBuffer off;
    off.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
    // All Notes Off on channel 2 must clear note 72, which had no note-off of its own.
    off.addEvent (juce::MidiMessage::allNotesOff (2), 1);
    handOver.noteMidiInput (off);
    handOver.showMidiInputNotes();

    EXPECT_FALSE (state.isNoteOn (1, 60));
    EXPECT_FALSE (state.isNoteOn (2, 72));
    EXPECT_EQ (take(), 0);
}
