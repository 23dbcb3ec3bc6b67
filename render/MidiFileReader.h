#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <variant>

/**
    Reads a standard MIDI file strictly, in time linear in its size.

    The framework's reader renders a broken file as whatever it could make of
    it (often silence), and converts ticks to seconds in time that grows with
    the number of events times the number of tempo changes. This one refuses a
    file whose structure is broken, with one line that says how, and otherwise
    gives the same messages at the same times as the framework would.
*/
namespace MidiFileReader
{
    /** Larger files are refused unread. */
    constexpr size_t maxFileBytes = 16 << 20;

    struct Contents
    {
        /** The channel messages of all tracks, timed in seconds, in time order. */
        juce::MidiMessageSequence messages;

        /** When the last event of any kind happens (an end-of-track marker may lie after the last note). */
        double endSeconds = 0.0;
    };

    /** The contents, or why the file was refused (a phrase to follow the file's name, e.g. "holds no tracks"). */
    std::variant<Contents, juce::String> parse (const void* data, size_t size);

    /** The same for a file on disk; the message then names the file. */
    std::variant<Contents, juce::String> read (const juce::File&);
}
