#pragma once

#include "QelvaneSynthesiser.h"

#include <juce_events/juce_events.h>

#include <array>
#include <atomic>

//==============================================================================
/**
    Carries notes between the keyboard on screen and the audio thread without a
    lock and without heap memory on the audio thread.

    The framework's keyboard state hands its notes over under a lock that the
    message thread takes too, and inserts them into the host's MIDI buffer,
    which may grow it. Here the notes played on screen or on the computer keys
    go into a fixed queue that the audio thread empties at the start of each
    block, placed within the block as the framework places them; and the notes
    that MIDI input holds go the other way as bits, which the message thread
    shows as pressed keys.
*/
class KeyboardHandOver final : private juce::MidiKeyboardState::Listener,
                               private juce::Timer
{
public:
    /** Notes played on screen between two blocks beyond this many are dropped. */
    static constexpr int capacity = 256;

    explicit KeyboardHandOver (juce::MidiKeyboardState&);
    ~KeyboardHandOver() override;

    /** Audio thread: the keyboard's notes since the last block, spread over a block
        of numSamples. Writes at most `capacity` messages and returns how many. */
    int takeKeyboardNotes (QelvaneSynthesiser::TimedMessage* destination, int numSamples);

    /** Audio thread: remembers which notes MIDI input holds, for the keyboard to show. */
    void noteMidiInput (const juce::MidiBuffer&);

    /** Message thread: brings the keyboard's pressed keys up to date with MIDI input now,
        rather than at the next tick of the timer. */
    void showMidiInputNotes();

    /** Message thread: while a keyboard is on screen, the keys that MIDI input
        holds are brought onto it ten times a second; with none, nothing polls. */
    void setShowingMidiInput (bool shouldShow);
    bool isShowingMidiInput() const { return isTimerRunning(); }

private:
    struct QueuedNote
    {
        juce::MidiMessage message;
        int timeMs = 0;
    };

    void handleNoteOn (juce::MidiKeyboardState*, int channel, int note, float velocity) override;
    void handleNoteOff (juce::MidiKeyboardState*, int channel, int note, float velocity) override;
    void queue (const juce::MidiMessage&);
    void timerCallback() override;

    juce::MidiKeyboardState& state;

    juce::AbstractFifo fifo { capacity + 1 }; // a fifo holds one item fewer than its size
    std::array<QueuedNote, capacity + 1> queuedNotes;

    // One bit for each note of each of the sixteen channels.
    static constexpr size_t numWords = 16 * 128 / 64;
    std::array<std::atomic<juce::uint64>, numWords> heldByMidiInput {};
    std::array<juce::uint64, numWords> shownOnKeyboard {};
    bool showingMidiInput = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KeyboardHandOver)
};
