#include "SofaReaderProcess.h"
#include "SofaData.h"

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <string>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace SofaReaderProcess
{
    namespace
    {
        // What the reader may say: one line. More is not read.
        constexpr size_t mostSaid = 4096;

        /** A started reader: killed and reaped when let go of, unless it has been reaped already. */
        struct Child
        {
            pid_t pid = -1;
            int output = -1;
            int status = 0;

            ~Child()
            {
                if (pid > 0)
                {
                    ::kill (pid, SIGKILL);
                    while (::waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
                }

                if (output >= 0)
                    ::close (output);
            }

            /** True once the process has ended (and is reaped). */
            bool hasEnded()
            {
                if (pid <= 0)
                    return true;

                if (::waitpid (pid, &status, WNOHANG) != pid)
                    return false;

                pid = -1;
                return true;
            }
        };

        bool start (Child& child, const juce::StringArray& arguments)
        {
            int pipeEnds[2];
            if (::pipe2 (pipeEnds, O_CLOEXEC) != 0)
                return false;

            // The reader gets its output pipe and nothing else of ours: no file,
            // socket or device the host has open, no signal the host blocks or ignores.
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init (&actions);
            posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], STDOUT_FILENO);
            posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
            posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addclosefrom_np (&actions, STDERR_FILENO + 1);

            posix_spawnattr_t attributes;
            posix_spawnattr_init (&attributes);
            sigset_t none, all;
            sigemptyset (&none);
            sigfillset (&all);
            posix_spawnattr_setsigmask (&attributes, &none);
            posix_spawnattr_setsigdefault (&attributes, &all);
            posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

            std::vector<std::string> strings;
            for (const auto& a : arguments)
                strings.push_back (a.toStdString());
            std::vector<char*> argv;
            for (auto& s : strings)
                argv.push_back (s.data());
            argv.push_back (nullptr);

            const auto started = ::posix_spawn (&child.pid, argv[0], &actions, &attributes, argv.data(), environ) == 0;
            posix_spawn_file_actions_destroy (&actions);
            posix_spawnattr_destroy (&attributes);
            ::close (pipeEnds[1]);

            if (! started)
            {
                child.pid = -1;
                ::close (pipeEnds[0]);
                return false;
            }

            child.output = pipeEnds[0];
            ::fcntl (child.output, F_SETFL, O_NONBLOCK);
            return true;
        }

        /** Takes what the reader has written to its output so far. */
        void collect (int output, std::string& said)
        {
            char buffer[512];
            for (;;)
            {
                const auto n = ::read (output, buffer, sizeof (buffer));
                if (n <= 0)
                    return;
                if (said.size() < mostSaid)
                    said.append (buffer, (size_t) std::min ((size_t) n, mostSaid - said.size()));
            }
        }
    }

    juce::File executable()
    {
        if (const auto* chosen = std::getenv ("QELVANE_SOFA_READER"))
            return juce::File (chosen);

        // Beside the program or plug-in this code is part of (in a plug-in's bundle,
        // beside the app), or where a package keeps it. The loader names a plug-in
        // by its path but the program itself by nothing (dladdr then gives argv[0],
        // which a program started from the PATH has without a folder).
        Dl_info module {};
        link_map* map = nullptr;
        if (dladdr1 (reinterpret_cast<void*> (&executable), &module,
                     reinterpret_cast<void**> (&map), RTLD_DL_LINKMAP) == 0 || map == nullptr)
            return {};

        const auto* name = map->l_name != nullptr && map->l_name[0] != '\0' ? map->l_name : "/proc/self/exe";
        char path[PATH_MAX];
        if (realpath (name, path) == nullptr)
            return {};

        const auto folder = juce::File (path).getParentDirectory();
        for (const auto& candidate : { folder.getChildFile ("qelvane-sofa-reader"),
                                       folder.getChildFile ("../libexec/qelvane/qelvane-sofa-reader") })
            if (candidate.existsAsFile())
                return candidate;

        return {};
    }

    Result read (const juce::File& sofaFile, double sampleRate, const ShouldStop& shouldStop)
    {
        const auto reader = executable();
        if (! reader.existsAsFile())
            return juce::String ("cannot be read: the SOFA reader (qelvane-sofa-reader) is missing");

        // The reader writes the measurements to a file of ours, removed whatever happens.
        juce::TemporaryFile dump;
        Child child;
        if (! start (child, { reader.getFullPathName(), "--rate", juce::String (sampleRate, 3),
                              "--out", dump.getFile().getFullPathName(), sofaFile.getFullPathName() }))
            return juce::String ("cannot be read: the SOFA reader does not start");

        std::string said;
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeLimitSeconds * 1000.0;

        while (! child.hasEnded())
        {
            pollfd waiting { child.output, POLLIN, 0 };
            ::poll (&waiting, 1, 20);
            collect (child.output, said);

            if (shouldStop && shouldStop())
                return juce::String();

            if (juce::Time::getMillisecondCounterHiRes() > deadline)
                return juce::String ("took too long to read");
        }

        collect (child.output, said);
        const auto line = juce::String (said).trim().upToFirstOccurrenceOf ("\n", false, false);

        if (! WIFEXITED (child.status) || WEXITSTATUS (child.status) != 0)
            return line.startsWith ("ERR ") ? line.substring (4) : juce::String ("cannot be read (its reader stopped)");

        juce::MemoryBlock data;
        juce::FileInputStream stream (dump.getFile());
        const auto limit = (size_t) SofaData::maxEncodedBytes;
        if (! stream.openedOk() || stream.readIntoMemoryBlock (data, (ssize_t) limit + 1) > limit)
            return juce::String ("cannot be read (its reader stopped)");

        return data;
    }
}
