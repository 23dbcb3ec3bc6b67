#include "SettingsFileCheck.h"
#include "state/StateReader.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SettingsFileCheck
{
    namespace
    {
        /** The framework reads the processor's remembered state from the value
            "filterState": its own base-64 text of a state blob, the blob's
            length first. A length it cannot allocate (a negative one, or
            billions) makes it throw, and the app would stop at every start; a
            blob the state reader refuses would be refused by the processor
            anyway. Either makes the file damaged. */
        juce::String findDamageInSavedState (const juce::String& document)
        {
            // The document has passed the checks: the framework's parser may read it.
            const auto xml = juce::parseXML (document);
            if (xml == nullptr)
                return {};

            for (auto* value : xml->getChildWithTagNameIterator ("VALUE"))
            {
                if (value->getStringAttribute ("name") != "filterState")
                    continue;

                const auto text = value->getStringAttribute ("val");
                if (text.isEmpty())
                    return {};

                const auto length = text.upToFirstOccurrenceOf (".", false, false);
                if (! text.containsChar ('.') || length.isEmpty() || ! length.containsOnly ("0123456789") || length.length() > 9
                    || (size_t) length.getLargeIntValue() > StateReader::maxStateBytes)
                    return "holds a saved state of a length no state has (" + length.substring (0, 20) + " bytes)";

                juce::MemoryBlock blob;
                blob.fromBase64Encoding (text);
                if (const auto problem = StateReader::read (blob.getData(), blob.getSize()).problem; problem != StateReader::Problem::none)
                    return "holds a saved state that " + StateReader::describe (problem);
            }

            return {};
        }

        /** Why the file cannot be given to the framework, or empty. */
        juce::String findDamage (const juce::File& settings)
        {
            // Opened without waiting, so that a named pipe cannot block the app.
            const auto fd = ::open (settings.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                return {}; // none there yet (or unreadable: the framework then reads nothing either)

            struct stat info {};
            juce::String damage;

            if (::fstat (fd, &info) != 0)
                damage = "cannot be examined";
            else if (S_ISDIR (info.st_mode))
                damage = "is a folder, not a file";
            else if (! S_ISREG (info.st_mode))
                damage = "is not a regular file";
            else if ((size_t) info.st_size > StateReader::maxStateBytes)
                damage = StateReader::describe (StateReader::Problem::tooLarge);
            else
            {
                juce::MemoryBlock text ((size_t) info.st_size + 1);
                size_t length = 0;

                for (;;)
                {
                    const auto n = ::read (fd, static_cast<char*> (text.getData()) + length, text.getSize() - length);
                    if (n > 0 && (length += (size_t) n) < text.getSize())
                        continue;
                    if (n < 0 && errno == EINTR)
                        continue;
                    break;
                }

                const auto problem = length >= text.getSize() ? StateReader::Problem::tooLarge   // it grew meanwhile
                                                              : StateReader::checkDocument (static_cast<const char*> (text.getData()), length);
                damage = problem != StateReader::Problem::none
                             ? StateReader::describe (problem)
                             : findDamageInSavedState (juce::String::fromUTF8 (static_cast<const char*> (text.getData()), (int) length));
            }

            ::close (fd);
            return damage;
        }
    }

    juce::File settingsFile()
    {
        // The options the framework's standalone wrapper gives its settings.
        juce::PropertiesFile::Options options;
        options.applicationName = JucePlugin_Name;
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
       #if JUCE_LINUX || JUCE_BSD
        options.folderName = "~/.config";
       #endif
        return options.getDefaultFile();
    }

    Outcome check (const juce::File& settings)
    {
        const auto damage = findDamage (settings);
        if (damage.isEmpty())
            return {};

        // Kept beside it for whoever wants to look, never deleted.
        auto aside = settings.getSiblingFile (settings.getFileName() + ".damaged");
        if (aside.exists() || aside.isSymbolicLink())
            aside = aside.getNonexistentSibling (false);

        const auto what = "The settings file " + settings.getFullPathName() + " " + damage;

        if (::rename (settings.getFullPathName().toRawUTF8(), aside.getFullPathName().toRawUTF8()) != 0)
            return { what + " and cannot be moved aside; move or delete it, then start qelvane again", {}, false };

        return { what + "; it was moved to " + aside.getFileName() + " and qelvane starts with its defaults",
                 "Damaged settings moved aside to " + aside.getFileName(), true };
    }
}
