#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <variant>

/**
    Runs qelvane-sofa-reader, the helper that reads a SOFA file with libmysofa
    in a process of its own, and takes back what it wrote.

    The helper is started with posix_spawn (which a host's threads cannot
    deadlock, unlike a fork that goes on running code), without any of the
    host's open files but its own output pipe. It is given a time limit, and
    whoever waits can ask it to stop at any moment: either way the process
    is killed and reaped at once, and the file it was writing removed, so
    that nothing is left behind whenever the wait ends.
*/
namespace SofaReaderProcess
{
    /** Polled while the reader runs: true to stop at once. */
    using ShouldStop = std::function<bool()>;

    /** How long the reader may take: a dense set takes a second or two, and
        a sanitized reader (built only to test it) twenty times longer. */
   #if QELVANE_SANITIZED
    constexpr int timeLimitSeconds = 300;
   #else
    constexpr int timeLimitSeconds = 30;
   #endif

    /** The reader's program: given by QELVANE_SOFA_READER, or found beside this code. */
    juce::File executable();

    /** What came of a read: the reader's output (see SofaData), or why there is
        none, in a few words (empty when asked to stop). */
    using Result = std::variant<juce::MemoryBlock, juce::String>;

    /** Reads a file at a sample rate; takes a moment: not on the audio thread. */
    Result read (const juce::File& sofaFile, double sampleRate, const ShouldStop& shouldStop = {});
}
