#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <variant>

/**
    Where a render's WAV file goes, chosen by what --out names:

    - a regular file, or nothing yet: the WAV is written to a temporary file in
      the same folder, which gets the name only once it is complete, so that a
      failed or killed render never leaves a partial file. On Linux the
      temporary has no name at all until then (O_TMPFILE), so that not even
      SIGKILL can leave it behind; where the file system refuses unnamed files,
      it is a named file beside the target, removed when the render fails or
      is interrupted (any signal but SIGKILL);
    - a symbolic link: the same, in the folder where the link points; the link
      stays a link and its target receives the WAV;
    - a character device or a named pipe (/dev/null, a pipe read by another
      program): written straight into, with no temporary and no rename;
    - "-", or a descriptor of this process named by a path (/dev/stdout,
      /dev/stderr, /dev/fd/N, /proc/self/fd/N): what it is open on is written
      straight into, a pipe, a terminal's refusal included;
    - a file that is replaced keeps its permissions, and its owner where the
      system allows;
    - anything else (a folder, a socket, a block device): refused.

    A stream that cannot seek (a pipe) cannot have the WAV header's length
    fields filled in at the end; they are written as 0xFFFFFFFF, the length
    that WAV readers take for "until the stream ends".
*/
class OutputFile
{
public:
    /** Opens where the WAV goes; the text for the user if it cannot be. */
    static std::variant<std::unique_ptr<OutputFile>, juce::String> open (const juce::File& target);
    static std::variant<std::unique_ptr<OutputFile>, juce::String> openStandardOutput();

    /** The descriptor of this process that a path names (/dev/stdout is 1), or -1. */
    static int descriptorNamedBy (const juce::File&);

    /** An output that was never completed is discarded. */
    ~OutputFile();

    /** The stream to write the WAV into; the writer may take it, as long as the
        OutputFile outlives the writer. */
    std::unique_ptr<juce::OutputStream> takeStream();

    /** Call once the writer has written its header: a stream that cannot seek
        sends it on now, its lengths marked unknown. */
    void headerWritten();

    /** Gives a complete file its name, after the writer has finished. False if it could not. */
    bool complete();

    /** What the user reads for where the WAV went. */
    juce::String describe() const;

private:
    class Stream;
    enum class Kind { unnamedTemporary, namedTemporary, direct };

    OutputFile (int descriptor, Kind, juce::File target, juce::File temporary, juce::String description);

    int descriptor;
    Kind kind;
    juce::File target, temporary;
    juce::String description;
    Stream* stream = nullptr;
    bool completed = false;

    JUCE_DECLARE_NON_COPYABLE (OutputFile)
};
