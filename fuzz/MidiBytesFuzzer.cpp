// Any MIDI a host may send, in blocks of several sizes: each event is a
// position byte, a length byte (1 to 8) and that many bytes of message.
#include "FuzzHelpers.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;

    auto& processor = FuzzHelpers::processor();
    constexpr int blockSizes[] = { 1, 17, 64, 256, 1024 };
    const auto blockSize = blockSizes[data[0] % 5];
    const auto numBlocks = 1 + data[1] % 8;
    data += 2;
    size -= 2;

    juce::AudioBuffer<float> buffer (2, blockSize);

    for (int block = 0; block < numBlocks; ++block)
    {
        juce::MidiBuffer midi;
        while (size >= 2)
        {
            const auto position = (int) data[0] % (blockSize + 2) - 1;   // now and then just outside the block
            const auto length = juce::jmin ((size_t) 1 + data[1] % 8, size - 2);
            if (length == 0)
                break;
            midi.addEvent (data + 2, (int) length, position);
            data += 2 + length;
            size -= 2 + length;

            if (position == blockSize) // the end of this block's events
                break;
        }

        processor.processBlock (buffer, midi);
        FuzzHelpers::requireFinite (buffer);
    }

    // Whatever happened, all notes off and the longest release end every voice.
    juce::MidiBuffer off;
    for (int channel = 1; channel <= 16; ++channel)
    {
        off.addEvent (juce::MidiMessage::controllerEvent (channel, 64, 0), 0);
        off.addEvent (juce::MidiMessage::controllerEvent (channel, 66, 0), 0);
        off.addEvent (juce::MidiMessage::allNotesOff (channel), 0);
    }
    processor.processBlock (buffer, off);
    return 0;
}
