#include "KeyboardHandOver.h"

namespace
{
    // As the framework's keyboard state does, notes older than this before the
    // newest one are not played late when the audio thread has been away.
    constexpr int oldestNoteMs = 500;
    // How often the keys that MIDI input holds are brought up to date on screen:
    // often enough to see, rarely enough to cost nothing while idle.
    constexpr int displayIntervalMs = 100;

    int millisecondsNow() { return (int) juce::Time::getMillisecondCounter(); }
}

KeyboardHandOver::KeyboardHandOver (juce::MidiKeyboardState& keyboardState)
    : state (keyboardState)
{
    state.addListener (this);
}

KeyboardHandOver::~KeyboardHandOver()
{
    state.removeListener (this);
}

//==============================================================================
void KeyboardHandOver::handleNoteOn (juce::MidiKeyboardState*, int channel, int note, float velocity)
{
    queue (juce::MidiMessage::noteOn (channel, note, velocity));
}

void KeyboardHandOver::handleNoteOff (juce::MidiKeyboardState*, int channel, int note, float)
{
    queue (juce::MidiMessage::noteOff (channel, note));
}

void KeyboardHandOver::queue (const juce::MidiMessage& message)
{
    // The keyboard state also tells of the MIDI input's notes that are being shown: those are no new notes.
    if (showingMidiInput)
        return;

    const auto scope = fifo.write (1);
    for (auto i = scope.startIndex1; i < scope.startIndex1 + scope.blockSize1; ++i)
        queuedNotes[(size_t) i] = { message, millisecondsNow() };
}

int KeyboardHandOver::takeKeyboardNotes (QelvaneSynthesiser::TimedMessage* destination, int numSamples)
{
    const auto scope = fifo.read (fifo.getNumReady());
    if (scope.blockSize1 + scope.blockSize2 == 0)
        return 0;

    auto noteAt = [&] (int n) -> const QueuedNote&
    {
        return queuedNotes[(size_t) (n < scope.blockSize1 ? scope.startIndex1 + n : scope.startIndex2 + n - scope.blockSize1)];
    };

    const auto count = scope.blockSize1 + scope.blockSize2;
    const auto lastTime = noteAt (count - 1).timeMs;

    int first = 0;
    while (noteAt (first).timeMs < lastTime - oldestNoteMs)
        ++first;

    // Spread over the block by the time between them, as the framework's keyboard state does.
    const auto firstTime = noteAt (first).timeMs;
    const auto scale = numSamples / (double) (lastTime + 1 - firstTime);
    int written = 0;

    for (int n = first; n < count; ++n)
    {
        const auto& note = noteAt (n);
        destination[written++] = { note.message,
                                   juce::jlimit (0, juce::jmax (0, numSamples - 1), juce::roundToInt ((note.timeMs - firstTime) * scale)) };
    }

    return written;
}

//==============================================================================
void KeyboardHandOver::noteMidiInput (const juce::MidiBuffer& midi)
{
    for (const auto event : midi)
    {
        if (event.numBytes < 2 || event.numBytes > 3)
            continue;

        const auto status = event.data[0] & 0xf0;
        const auto channel = (size_t) (event.data[0] & 0x0f);
        const auto note = (size_t) (event.data[1] & 0x7f);
        const auto bit = (juce::uint64) 1 << (note % 64);
        auto& word = heldByMidiInput[channel * 2 + note / 64];

        if (status == 0x90 && event.numBytes == 3 && event.data[2] != 0)
            word.fetch_or (bit, std::memory_order_relaxed);
        else if (status == 0x80 || status == 0x90)
            word.fetch_and (~bit, std::memory_order_relaxed);
        else if (status == 0xb0 && event.numBytes == 3 && event.data[1] == 123) // all notes off
            for (size_t w = 0; w < 2; ++w)
                heldByMidiInput[channel * 2 + w].store (0, std::memory_order_relaxed);
    }
}

void KeyboardHandOver::timerCallback()
{
    showMidiInputNotes();
}

void KeyboardHandOver::setShowingMidiInput (bool shouldShow)
{
    if (! shouldShow)
    {
        stopTimer();
        return;
    }

    showMidiInputNotes();
    startTimer (displayIntervalMs);
}

void KeyboardHandOver::showMidiInputNotes()
{
    const juce::ScopedValueSetter<bool> showing (showingMidiInput, true);

    for (size_t w = 0; w < numWords; ++w)
    {
        const auto held = heldByMidiInput[w].load (std::memory_order_relaxed);
        const auto changed = held ^ shownOnKeyboard[w];

        for (int bit = 0; changed != 0 && bit < 64; ++bit)
        {
            if ((changed >> bit & 1) == 0)
                continue;

            const auto channel = (int) (w / 2) + 1;
            const auto note = (int) (w % 2) * 64 + bit;

            if ((held >> bit & 1) != 0)
                state.noteOn (channel, note, 1.0f);
            else
                state.noteOff (channel, note, 0.0f);
        }

        shownOnKeyboard[w] = held;
    }
}
