// Any file handed to qelvane-render as MIDI.
#include "MidiFileReader.h"
#include "FuzzHelpers.h"

// Each input is parsed once; the result holds either the parsed contents or a refusal string, and
// each case has its own checks.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto result = MidiFileReader::parse (data, size);

    if (auto* contents = std::get_if<MidiFileReader::Contents> (&result))
    {
        // Starting at zero makes a negative first time fail the ordering check as well.
        double previous = 0.0;
        for (const auto* event : contents->messages)
        {
            const auto time = event->message.getTimeStamp();
            FuzzHelpers::require (std::isfinite (time) && time >= previous, "event times out of order or not finite");
            FuzzHelpers::require (time <= contents->endSeconds, "an event after the end");
            // Every message kept must be at most three bytes long.
            FuzzHelpers::require (event->message.getRawDataSize() <= 3, "a kept message that is no channel message");
            previous = time;
        }
        FuzzHelpers::require (std::isfinite (contents->endSeconds), "an end that is not finite");
    }
    else
    {
        // A refusal must be a non-empty single line.
        const auto& reason = std::get<juce::String> (result);
        FuzzHelpers::require (reason.isNotEmpty() && ! reason.containsChar ('\n'), "a refusal without one line");
    }

    return 0;
}
