#include "OutputFile.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    constexpr int interruptingSignals[] = { SIGINT, SIGTERM, SIGHUP };

    /** Removes a named temporary file when the renderer is interrupted (Ctrl-C,
        a closed terminal, a kill), so that no partial file is left. */
    class RemoveOnSignal
    {
    public:
        static void arm (const juce::File& file)
        {
            const auto path = file.getFullPathName().toStdString();
            if (path.size() >= sizeof (pathToRemove))
                return;

            std::memcpy (pathToRemove, path.c_str(), path.size() + 1);
            for (auto signal : interruptingSignals)
                std::signal (signal, removeAndDie);
        }

        static void disarm()
        {
            for (auto signal : interruptingSignals)
                std::signal (signal, SIG_DFL);
            pathToRemove[0] = 0;
        }

    private:
        static inline char pathToRemove[4096] = {};

        static void removeAndDie (int signal)
        {
            // Only what is safe inside a signal handler: unlink, then die of the signal as usual.
            if (pathToRemove[0] != 0)
                unlink (pathToRemove);

            std::signal (signal, SIG_DFL);
            std::raise (signal);
        }
    };

    /** The interrupting signals wait while a few calls run, so that a finished
        file is never left half-named. */
    class SignalsHeld
    {
    public:
        SignalsHeld()
        {
            sigset_t held;
            sigemptyset (&held);
            for (auto signal : interruptingSignals)
                sigaddset (&held, signal);
            sigprocmask (SIG_BLOCK, &held, &previous);
        }

        ~SignalsHeld() { sigprocmask (SIG_SETMASK, &previous, nullptr); }

    private:
        sigset_t previous;
    };

    /** Gives an unnamed file a name; fails if the name is taken. */
    bool link (int descriptor, const juce::File& name)
    {
        const auto path = name.getFullPathName().toStdString();

        if (linkat (descriptor, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0)
            return true;

        if (errno == EEXIST)
            return false;

        // Without the privilege that the form above needs, through the descriptor's entry in /proc.
        const auto viaProc = "/proc/self/fd/" + std::to_string (descriptor);
        return linkat (AT_FDCWD, viaProc.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
    }

    juce::File uniqueSibling (const juce::File& file)
    {
        return file.getSiblingFile ("." + file.getFileName() + "." + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()) + ".part");
    }
}

//==============================================================================
/** Writes to a file descriptor. A stream that cannot seek holds the WAV header
    back until it is complete and sends it with its lengths marked unknown. */
class OutputFile::Stream final : public juce::OutputStream
{
public:
    explicit Stream (int fd) : descriptor (fd)
    {
        const auto start = lseek (descriptor, 0, SEEK_CUR);
        seekable = start >= 0;
        position = seekable ? start : 0;
        holdingHeader = ! seekable;
    }

    bool write (const void* data, size_t numBytes) override
    {
        if (holdingHeader)
            header.append (data, numBytes);
        else if (! writeAll (data, numBytes))
            return false;

        position += (juce::int64) numBytes;
        return true;
    }

    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        if (newPosition == position)
            return true;

        if (! seekable || lseek (descriptor, newPosition, SEEK_SET) < 0)
            return false;

        position = newPosition;
        return true;
    }

    void flush() override {}

    void sendHeader()
    {
        if (! holdingHeader)
            return;

        holdingHeader = false;
        auto* bytes = static_cast<char*> (header.getData());
        const auto size = header.getSize();

        // The RIFF chunk's length and the data chunk's, which come last in the header.
        if (size >= 8 && std::memcmp (bytes, "RIFF", 4) == 0)
            std::memset (bytes + 4, 0xff, 4);

        for (auto i = (juce::int64) size - 8; i >= 12; --i)
            if (std::memcmp (bytes + i, "data", 4) == 0)
            {
                std::memset (bytes + i + 4, 0xff, 4);
                break;
            }

        writeAll (bytes, size);
    }

private:
    bool writeAll (const void* data, size_t numBytes)
    {
        auto* bytes = static_cast<const char*> (data);

        while (numBytes > 0)
        {
            const auto written = ::write (descriptor, bytes, numBytes);

            if (written < 0 && errno == EINTR)
                continue;

            if (written <= 0)
                return false;

            bytes += written;
            numBytes -= (size_t) written;
        }

        return true;
    }

    int descriptor;
    bool seekable = false, holdingHeader = false;
    juce::int64 position = 0;
    juce::MemoryBlock header;
};

//==============================================================================
OutputFile::OutputFile (int fd, Kind k, juce::File targetFile, juce::File temporaryFile, juce::String what)
    : descriptor (fd), kind (k), target (std::move (targetFile)), temporary (std::move (temporaryFile)),
      description (std::move (what))
{
    if (kind == Kind::namedTemporary)
        RemoveOnSignal::arm (temporary);
}

OutputFile::~OutputFile()
{
    if (kind == Kind::namedTemporary)
    {
        if (! completed)
            unlink (temporary.getFullPathName().toRawUTF8());

        RemoveOnSignal::disarm();
    }

    // An unnamed temporary that was never named vanishes with its descriptor.
    if (descriptor != STDOUT_FILENO)
        ::close (descriptor);
}

std::variant<std::unique_ptr<OutputFile>, juce::String> OutputFile::openStandardOutput()
{
    if (isatty (STDOUT_FILENO))
        return juce::String ("--out - would write the WAV file to the terminal; send standard output to a file or a program");

    return std::unique_ptr<OutputFile> (new OutputFile (STDOUT_FILENO, Kind::direct, {}, {}, "standard output"));
}

int OutputFile::descriptorNamedBy (const juce::File& file)
{
    const auto path = file.getFullPathName();
    if (path == "/dev/stdin")   return STDIN_FILENO;
    if (path == "/dev/stdout")  return STDOUT_FILENO;
    if (path == "/dev/stderr")  return STDERR_FILENO;

    for (const auto& folder : { juce::String ("/dev/fd/"), juce::String ("/proc/self/fd/"), "/proc/" + juce::String (getpid()) + "/fd/" })
        if (path.startsWith (folder))
            if (const auto number = path.substring (folder.length()); number.isNotEmpty() && number.length() < 9 && number.containsOnly ("0123456789"))
                return number.getIntValue();

    return -1;
}

std::variant<std::unique_ptr<OutputFile>, juce::String> OutputFile::open (const juce::File& requested)
{
    const auto cannotWrite = "cannot write " + requested.getFullPathName();

    // A descriptor named by a path is written through itself: what it is open
    // on may have no name to follow (a pipe, a socket).
    if (const auto named = descriptorNamedBy (requested); named >= 0)
    {
        struct stat info {};
        if (fstat (named, &info) != 0 || S_ISDIR (info.st_mode))
            return cannotWrite;

        if (isatty (named))
            return "--out " + requested.getFullPathName() + " would write the WAV file to the terminal; send it to a file or a program";

        const auto fd = fcntl (named, F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
            return cannotWrite;

        return std::unique_ptr<OutputFile> (new OutputFile (fd, Kind::direct, requested, {}, requested.getFullPathName()));
    }

    // A link is followed to where it finally points, which receives the WAV.
    auto file = requested;
    for (int hops = 0; file.isSymbolicLink(); ++hops)
    {
        if (hops == 40)
            return cannotWrite + " (too many symbolic links)";

        file = file.getLinkedTarget();
    }

    const auto path = file.getFullPathName();
    struct stat info {};

    if (lstat (path.toRawUTF8(), &info) == 0 && ! S_ISREG (info.st_mode))
    {
        if (! S_ISCHR (info.st_mode) && ! S_ISFIFO (info.st_mode))
            return "--out names " + juce::String (S_ISDIR (info.st_mode) ? "a folder" : "something that is not a file") + ", which cannot hold a WAV file: " + path;

        // A device or a pipe is written straight into (a pipe waits here for its reader).
        const auto fd = ::open (path.toRawUTF8(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return cannotWrite;

        return std::unique_ptr<OutputFile> (new OutputFile (fd, Kind::direct, file, {}, path));
    }

    // A regular file, or none yet: a temporary in the same folder, without a name
    // where the file system allows it.
    const auto folder = file.getParentDirectory().getFullPathName();
    auto fd = ::open (folder.toRawUTF8(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);

    if (fd >= 0)
        return std::unique_ptr<OutputFile> (new OutputFile (fd, Kind::unnamedTemporary, file, {}, path));

    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return cannotWrite;

    const auto named = uniqueSibling (file);
    fd = ::open (named.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return cannotWrite;

    return std::unique_ptr<OutputFile> (new OutputFile (fd, Kind::namedTemporary, file, named, path));
}

std::unique_ptr<juce::OutputStream> OutputFile::takeStream()
{
    auto owned = std::make_unique<Stream> (descriptor);
    stream = owned.get();
    return owned;
}

void OutputFile::headerWritten()
{
    if (stream != nullptr)
        stream->sendHeader();

    stream = nullptr; // the writer owns it
}

bool OutputFile::complete()
{
    const SignalsHeld held;

    // A file that is replaced keeps its permissions, and its owner and group
    // where the system allows (another user's file, written by root, say).
    if (kind != Kind::direct)
    {
        struct stat replaced {};
        if (lstat (target.getFullPathName().toRawUTF8(), &replaced) == 0 && S_ISREG (replaced.st_mode))
        {
            fchmod (descriptor, replaced.st_mode & 0777);
            if (fchown (descriptor, replaced.st_uid, replaced.st_gid) != 0) {}
        }
    }

    switch (kind)
    {
        case Kind::direct:
            completed = true;
            break;

        case Kind::namedTemporary:
            completed = ::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;
            break;

        case Kind::unnamedTemporary:
        {
            // Named at once if the name is free; over the file there through a
            // name of its own otherwise, since a link never replaces a file.
            if (link (descriptor, target))
            {
                completed = true;
                break;
            }

            const auto named = uniqueSibling (target);
            if (link (descriptor, named))
            {
                completed = ::rename (named.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;
                if (! completed)
                    unlink (named.getFullPathName().toRawUTF8());
            }
            break;
        }
    }

    return completed;
}

juce::String OutputFile::describe() const
{
    return description;
}
